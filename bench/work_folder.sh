# Sourced by the mount benchmarks. fresh_work_folder FOLDER SUBFOLDER...
# makes FOLDER anew with those subfolders (and sets `work` to it); at exit,
# whatever is mounted on a subfolder is unmounted and FOLDER removed.
fresh_work_folder() {
  work="$1"
  shift
  rm -rf "$work"
  local sub
  for sub in "$@"; do mkdir -p "$work/$sub"; done
  trap remove_work_folder EXIT
}

remove_work_folder() {
  local sub
  for sub in "$work"/*/; do mountpoint -q "$sub" && fusermount3 -u -z "$sub"; done
  rm -rf "$work"
}
