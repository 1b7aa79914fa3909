# Our own artwork, drawn in the text colour (ui/common/Artwork.h), embedded
# under :/artwork/.
set(artwork_dir "${PROJECT_SOURCE_DIR}/resources/artwork")
file(GLOB artwork_files CONFIGURE_DEPENDS "${artwork_dir}/*.svg")
qt_add_resources(quillmere_ui artwork
  PREFIX "/artwork"
  BASE "${artwork_dir}"
  FILES ${artwork_files})
