# How our own targets compile quickly: unity (grouped) compilation,
# precompiled outside headers, lld when it is installed, and ccache when it is
# found. Figures, and the rules code
# follows for unity builds: docs/build-time.md.

# A target's sources compile in groups of at most this many files, each group
# as one translation unit; a target with more files gets as few groups as that
# allows, of even size, so that a library's groups compile side by side.
# Names at file scope of a .cpp (anonymous namespaces, `static`,
# `using namespace`) must therefore be unique within its folder.
# Compiled on their own: files that carry the line
#   // build: own translation unit
# and test files whose fixtures sit in an anonymous namespace that closes
# before their tests (GCC 12's -Wsubobject-linkage takes the test classes,
# derived from an internal fixture, for classes of a header when grouped).
option(QUILLMERE_UNITY_BUILD "Compile each target's sources in groups" ON)
set(QUILLMERE_UNITY_GROUP_SIZE 24 CACHE STRING "Most source files per unity group")
if(NOT QUILLMERE_UNITY_GROUP_SIZE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "QUILLMERE_UNITY_GROUP_SIZE must be a whole number above zero")
endif()

# A library's sources need only the headers of the libraries it uses, never
# their objects, and moc reads only our own headers: so no library's compile
# or moc step waits for another library to be built, and all of them compile
# at once (docs/build-time.md).
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# lld links the test programs several times faster than ld.bfd.
option(QUILLMERE_USE_LLD "Link with lld when the compiler accepts it" ON)
if(QUILLMERE_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" QUILLMERE_HAVE_LLD)
  if(QUILLMERE_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Debug information goes to a .dwo file beside each object instead of into
# every library and program that links it: the test programs and benchmarks
# each link most of the libraries, and carrying their debug information made
# the build folder several gigabytes larger and the links slower.
option(QUILLMERE_SPLIT_DWARF "Keep debug information in .dwo files beside the objects" ON)
if(QUILLMERE_SPLIT_DWARF)
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  check_cxx_compiler_flag(-gsplit-dwarf QUILLMERE_HAVE_SPLIT_DWARF)
  if(QUILLMERE_HAVE_SPLIT_DWARF)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-gsplit-dwarf>)
  endif()
  # What stays behind (line tables, name indexes) is compressed in each program.
  check_linker_flag(CXX "LINKER:--compress-debug-sections=zlib" QUILLMERE_HAVE_COMPRESSED_DEBUG)
  if(QUILLMERE_HAVE_COMPRESSED_DEBUG)
    add_link_options(LINKER:--compress-debug-sections=zlib)
  endif()
endif()

# ccache speeds up repeated builds when it is installed; nothing needs it.
# A CMAKE_CXX_COMPILER_LAUNCHER given on the command line (even empty) wins.
if(NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(QUILLMERE_CCACHE ccache)
  if(QUILLMERE_CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${QUILLMERE_CCACHE}" CACHE STRING "Compiler launcher")
  endif()
endif()

# The outside headers most files include can be compiled once for the
# libraries (by quillmere_core) and once for the test programs (by the test
# support). Off by default: with GCC 12 and debug information the precompiled
# header is about 200 MB, and loading it costs each translation unit about as
# much system time as it saves in parsing (docs/build-time.md). ccache cannot
# cache compilations that use one.
option(QUILLMERE_PRECOMPILED_HEADERS "Precompile the common outside headers" OFF)
set(quillmere_pch_enabled OFF)
if(QUILLMERE_PRECOMPILED_HEADERS MATCHES "^(ON|On|on|TRUE|True|true|YES|Yes|yes|1)$")
  set(quillmere_pch_enabled ON)
endif()
set(QUILLMERE_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring> <deque> <functional>
  <map> <memory> <mutex> <optional> <set> <stdexcept> <string> <string_view> <thread> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject>
  <QPointer> <QRegularExpression> <QSet> <QString> <QStringList> <QThread> <QTimer> <QUrl> <QVariant>
  <QCoroTask> <nlohmann/json.hpp>)
set(QUILLMERE_TEST_PCH_HEADERS <gtest/gtest.h> <QElapsedTimer> <QTemporaryDir>)
# A precompiled header serves only compilations with the same macros: several
# libraries' pkg-config flags bring -pthread (_REENTRANT), so every target has it.
if(quillmere_pch_enabled)
  target_compile_options(quillmere_common INTERFACE -pthread)
endif()

# Groups a target's sources, leaving out the files that ask to compile alone,
# and gives it the precompiled headers of its kind. The groups follow the
# sources' order (by name, as the globs list them), each taking the next run
# of files. Call it after anything that adds sources or leaves some out.
function(quillmere_fast_build target)
  quillmere_precompiled_headers(${target})
  if(NOT QUILLMERE_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  set(grouped "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${target_dir}" OUTPUT_VARIABLE path)
    if(NOT EXISTS "${path}")
      continue()
    endif()
    get_source_file_property(skip "${source}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    quillmere_compiles_alone("${path}" alone)
    if(NOT alone AND NOT skip)
      list(APPEND grouped "${source}")
    endif()
  endforeach()
  list(LENGTH grouped count)
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR groups "(${count} + ${QUILLMERE_UNITY_GROUP_SIZE} - 1) / ${QUILLMERE_UNITY_GROUP_SIZE}")
  set(index 0)
  foreach(source IN LISTS grouped)
    math(EXPR group "${index} * ${groups} / ${count}")
    set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
    math(EXPR index "${index} + 1")
  endforeach()
  # Sources without a group, the ones that compile alone among them, stay out.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# Whether a source must compile on its own: it says so on a line of its own,
# or it has an anonymous namespace and a TEST_F/TEST_P after the last place
# where one closes (its fixture is internal, its tests are not).
function(quillmere_compiles_alone source result)
  file(READ "${source}" text)
  set(alone OFF)
  if(text MATCHES "(^|\n)// build: own translation unit")
    set(alone ON)
  elseif(text MATCHES "(^|\n)namespace {")
    set(last_test -1)
    foreach(macro "TEST_F(" "TEST_P(")
      string(FIND "${text}" "\n${macro}" at REVERSE)
      if(at GREATER last_test)
        set(last_test ${at})
      endif()
    endforeach()
    string(FIND "${text}" "\n}  // namespace\n" closed REVERSE)
    if(last_test GREATER closed)
      set(alone ON)
    endif()
  endif()
  set(${result} ${alone} PARENT_SCOPE)
endfunction()

# quillmere_core and quillmere_test_support compile the headers; the other
# libraries reuse the first, the test programs the second.
function(quillmere_precompiled_headers target)
  if(NOT quillmere_pch_enabled)
    return()
  endif()
  if(target STREQUAL "quillmere_core")
    target_precompile_headers(${target} PRIVATE ${QUILLMERE_PCH_HEADERS})
  elseif(target STREQUAL "quillmere_test_support")
    target_precompile_headers(${target} PRIVATE ${QUILLMERE_PCH_HEADERS} ${QUILLMERE_TEST_PCH_HEADERS})
  elseif(target MATCHES "^tests_" AND TARGET quillmere_test_support)
    target_precompile_headers(${target} REUSE_FROM quillmere_test_support)
  elseif(TARGET quillmere_core)
    target_precompile_headers(${target} REUSE_FROM quillmere_core)
  endif()
endfunction()
