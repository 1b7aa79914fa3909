# PocketSphinx and its shipped US-English model. Debian's pkg-config file names
# an include folder it does not ship, so the headers are found by path.
find_path(POCKETSPHINX_INCLUDE_DIR pocketsphinx.h PATH_SUFFIXES pocketsphinx REQUIRED)
find_path(SPHINXBASE_INCLUDE_DIR cmd_ln.h
  PATH_SUFFIXES sphinxbase ${CMAKE_LIBRARY_ARCHITECTURE}/sphinxbase REQUIRED)
find_library(POCKETSPHINX_LIBRARY pocketsphinx REQUIRED)
find_library(SPHINXBASE_LIBRARY sphinxbase REQUIRED)
pkg_get_variable(POCKETSPHINX_MODELDIR pocketsphinx modeldir)
if(NOT POCKETSPHINX_MODELDIR)
  set(POCKETSPHINX_MODELDIR "/usr/share/pocketsphinx/model")
endif()

target_include_directories(${target} SYSTEM PRIVATE "${POCKETSPHINX_INCLUDE_DIR}" "${SPHINXBASE_INCLUDE_DIR}")
target_link_libraries(${target} PUBLIC "${POCKETSPHINX_LIBRARY}" "${SPHINXBASE_LIBRARY}")
target_compile_definitions(${target} PRIVATE QUILLMERE_POCKETSPHINX_MODEL_DIR="${POCKETSPHINX_MODELDIR}")
# The library's headers define TRUE, FALSE and short type names: keep them out
# of combined translation units.
set_source_files_properties("${dir}/PocketSphinxDecoder.cpp"
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
