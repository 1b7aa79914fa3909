# The developer allow-lists (docs/build-settings.md): deployment data, empty
# unless a build names them; entries separated by ";" or ",".
set(QUILLMERE_DEVELOPER_USER_IDS "" CACHE STRING "Account user identifiers allowed developer functions")
set(QUILLMERE_DEVELOPER_EMAILS "" CACHE STRING "Account e-mail addresses allowed developer functions")
string(REPLACE ";" "," developer_user_ids "${QUILLMERE_DEVELOPER_USER_IDS}")
string(REPLACE ";" "," developer_emails "${QUILLMERE_DEVELOPER_EMAILS}")
target_compile_definitions(quillmere_app PRIVATE
  QUILLMERE_DEVELOPER_USER_IDS="${developer_user_ids}"
  QUILLMERE_DEVELOPER_EMAILS="${developer_emails}")
