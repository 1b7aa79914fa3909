# Our own artwork, drawn in the text colour (ui/common/Artwork.h), embedded
# under :/artwork/.
set(artwork_dir "${PROJECT_SOURCE_DIR}/resources/artwork")
file(GLOB artwork_files CONFIGURE_DEPENDS "${artwork_dir}/*.svg")
qt_add_resources(quillmere_ui artwork
  PREFIX "/artwork"
  BASE "${artwork_dir}"
  FILES ${artwork_files})

# The privacy page "Learn more ›" opens from the transcript panel
# (docs/build-settings.md). Only an https address is built in.
set(QUILLMERE_PRIVACY_POLICY_URL "https://quillmere.ai/privacy" CACHE STRING
    "Address of the privacy page the transcript panel links to")
if(NOT QUILLMERE_PRIVACY_POLICY_URL MATCHES "^https://[^/?#]+")
  message(FATAL_ERROR "QUILLMERE_PRIVACY_POLICY_URL must be an https address")
endif()
target_compile_definitions(quillmere_ui PRIVATE QUILLMERE_PRIVACY_POLICY_URL="${QUILLMERE_PRIVACY_POLICY_URL}")
# The build number shown beside the version in the statistics and diagnostics
# (docs/build-settings.md); empty means the build has none.
set(QUILLMERE_BUILD_NUMBER "" CACHE STRING "Build number shown beside the version; empty for none")
target_compile_definitions(quillmere_ui PRIVATE QUILLMERE_BUILD_NUMBER="${QUILLMERE_BUILD_NUMBER}")
