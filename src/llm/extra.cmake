# Where the attested language-model service is, unless the environment says
# otherwise (docs/build-settings.md). The publisher key is what the scripts
# verify the service's statement against, so it is checked here.
set(QUILLMERE_ATTESTED_ENDPOINT_URL "https://attested.quillmere.ai" CACHE STRING
    "Built-in address of the attested inference endpoint")
set(QUILLMERE_ATTESTED_DIRECTORY_URL "https://attested-directory.quillmere.ai" CACHE STRING
    "Built-in address of the attested service directory")
set(QUILLMERE_ATTESTED_PUBLISHER_KEY "edd504a6fc0d438e456b7b5b2ab6a533febc00be9d490537fc2dbcef822855f3" CACHE STRING
    "Built-in Ed25519 publisher key (64 hexadecimal digits) of the attested service")
if(NOT QUILLMERE_ATTESTED_PUBLISHER_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "QUILLMERE_ATTESTED_PUBLISHER_KEY must be 64 hexadecimal digits")
endif()
string(LENGTH "${QUILLMERE_ATTESTED_PUBLISHER_KEY}" publisher_key_length)
if(NOT publisher_key_length EQUAL 64)
  message(FATAL_ERROR "QUILLMERE_ATTESTED_PUBLISHER_KEY must be 64 hexadecimal digits")
endif()
foreach(address IN ITEMS QUILLMERE_ATTESTED_ENDPOINT_URL QUILLMERE_ATTESTED_DIRECTORY_URL)
  if(NOT ${address} MATCHES "^https://[^/?#]+")
    message(FATAL_ERROR "${address} must be an https address")
  endif()
endforeach()
target_compile_definitions(quillmere_llm PRIVATE
  QUILLMERE_DEFAULT_ATTESTED_ENDPOINT="${QUILLMERE_ATTESTED_ENDPOINT_URL}"
  QUILLMERE_DEFAULT_ATTESTED_DIRECTORY="${QUILLMERE_ATTESTED_DIRECTORY_URL}"
  QUILLMERE_DEFAULT_ATTESTED_PUBLISHER_KEY="${QUILLMERE_ATTESTED_PUBLISHER_KEY}")

# Our attested scripts, embedded under :/attested/.
set(attested_dir "${PROJECT_SOURCE_DIR}/resources/attested")
qt_add_resources(quillmere_llm attested_scripts
  PREFIX "/attested"
  BASE "${attested_dir}"
  FILES "${attested_dir}/attested-host.js" "${attested_dir}/attested-core.js" "${attested_dir}/attested-session.js")
