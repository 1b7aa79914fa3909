# The fuzzing build (QUILLMERE_FUZZ=ON): clang with libFuzzer and the address
# and undefined-behaviour sanitizers, over core, markdown (with the one file
# of llm it calls), the sync payload's part of sessions and sync, and the
# targets in fuzz/ only. scripts/fuzz.sh configures,
# builds and runs it; the normal build replays the targets' seeds and past
# failures in CTest instead.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUILLMERE_FUZZ needs clang++ (scripts/fuzz.sh chooses it)")
endif()

# With QUILLMERE_FUZZ_TSAN the same libraries are built with the thread
# sanitizer instead, for the *_threads programs in fuzz/ (build/tsan).
if(QUILLMERE_FUZZ_TSAN)
  set(QUILLMERE_FUZZ_SANITIZERS -fsanitize=thread -fno-omit-frame-pointer)
  set(QUILLMERE_FUZZ_LIBRARY_FLAGS "")
else()
  set(QUILLMERE_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  set(QUILLMERE_FUZZ_LIBRARY_FLAGS -fsanitize=fuzzer-no-link)
endif()

# The folders' outside libraries, read from the one place that names them.
file(STRINGS "${CMAKE_SOURCE_DIR}/src/CMakeLists.txt" quillmere_fuzz_deps REGEX "^set\\(deps_(core|markdown|sync) ")
foreach(line IN LISTS quillmere_fuzz_deps)
  cmake_language(EVAL CODE "${line}")
endforeach()

# Of core, only what markdown calls: its text rules, the theme and the
# regular expressions. Clang 14 cannot build the rest under these flags (it
# crashes on the text search's vector code, and fails to emit another unit
# with "Cannot represent a difference across sections").
set(QUILLMERE_FUZZ_CORE_SOURCES Text Graphemes Theme Regex)
# The one file of llm that markdown calls: the rich copy splits a note into
# lines with it.
set(QUILLMERE_FUZZ_LLM_SOURCES NoteBody)
# The sync payload target: the payload mapper, the wire records, the device
# replies and the trust statements, with the parts of core and sessions they
# call (JSON, time stamps, base64; a note and its people).
list(APPEND QUILLMERE_FUZZ_CORE_SOURCES Json JsonReader JsonWriter Rfc3339 Date Base64)
set(QUILLMERE_FUZZ_SESSIONS_SOURCES
  Session Participant SpeakerAttribution EditStamp SpeakerAttributionRules SpeakerAttributionCarryOver WireTranscript
  PersonIdentity SpeakerLabels)
set(QUILLMERE_FUZZ_SYNC_SOURCES SessionSyncMapper JSONValue WireRecords DeviceReplies DeviceTrust)
# In the full build sync has libsodium through platform, which is not built here.
list(APPEND deps_sync PkgConfig::SODIUM)

set(QUILLMERE_FUZZ_LIBRARIES "")
foreach(folder IN ITEMS core markdown sessions sync)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp" "${CMAKE_SOURCE_DIR}/src/${folder}/*.h")
  if(folder STREQUAL "core" OR folder STREQUAL "sessions" OR folder STREQUAL "sync")
    string(TOUPPER "${folder}" upper)
    set(sources "")
    foreach(name IN LISTS QUILLMERE_FUZZ_${upper}_SOURCES)
      # A source may carry part of another file's class, without a header of its own.
      foreach(file IN ITEMS "${CMAKE_SOURCE_DIR}/src/${folder}/${name}.cpp" "${CMAKE_SOURCE_DIR}/src/${folder}/${name}.h")
        if(EXISTS "${file}")
          list(APPEND sources "${file}")
        endif()
      endforeach()
    endforeach()
  endif()
  if(folder STREQUAL "markdown")
    foreach(name IN LISTS QUILLMERE_FUZZ_LLM_SOURCES)
      list(APPEND sources "${CMAKE_SOURCE_DIR}/src/llm/${name}.cpp" "${CMAKE_SOURCE_DIR}/src/llm/${name}.h")
    endforeach()
  endif()
  set(target quillmere_${folder})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${QUILLMERE_FUZZ_LIBRARIES} quillmere_common ${deps_${folder}})
  target_compile_options(${target} PRIVATE ${QUILLMERE_FUZZ_LIBRARY_FLAGS} ${QUILLMERE_FUZZ_SANITIZERS})
  quillmere_warnings(${target})
  quillmere_fast_build(${target})
  list(APPEND QUILLMERE_FUZZ_LIBRARIES ${target})
endforeach()

add_subdirectory(fuzz)
