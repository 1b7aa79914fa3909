# Where missing voice-model files are downloaded from (docs/build-settings.md).
# Empty: no download; the files shipped inside the program are the only source.
set(QUILLMERE_VOICE_MODEL_HUB_URL "" CACHE STRING "Base address of the voice-model hub (empty: no downloads)")
if(QUILLMERE_VOICE_MODEL_HUB_URL AND NOT QUILLMERE_VOICE_MODEL_HUB_URL MATCHES "^https://[^/?#]+")
  message(FATAL_ERROR "QUILLMERE_VOICE_MODEL_HUB_URL must be an https address")
endif()
target_compile_definitions(${target} PRIVATE
  QUILLMERE_DEFAULT_VOICE_MODEL_HUB_URL="${QUILLMERE_VOICE_MODEL_HUB_URL}")

# The voice-model files, embedded under :/voice-model/ (made by tools/make-voice-model).
set(voice_model_dir "${PROJECT_SOURCE_DIR}/resources/voice-model")
qt_add_resources(${target} voice_model
  PREFIX "/voice-model"
  BASE "${voice_model_dir}"
  FILES "${voice_model_dir}/voice-embedder/metadata.json" "${voice_model_dir}/voice-embedder/projection.f32")
