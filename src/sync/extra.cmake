# Our sync core scripts, embedded under :/sync/. They are never read from the
# data folder or the network.
set(sync_dir "${PROJECT_SOURCE_DIR}/resources/sync")
qt_add_resources(quillmere_sync sync_scripts
  PREFIX "/sync"
  BASE "${sync_dir}"
  FILES "${sync_dir}/sync-core.js" "${sync_dir}/sync-host.js")
