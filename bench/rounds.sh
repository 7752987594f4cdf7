# Sourced by the shell benchmarks. run_rounds ROUNDS runs each entry of the
# caller's `cases` array ("name|made ready, not timed|timed command") once a
# round, in turn, so that all meet the same moods of the disk; before each
# timed run it syncs and calls the caller's `settle`. Appends to times.txt
# "round name wall_s cpu_s peak_KiB", the wall time in nanoseconds' steps.
run_rounds() {
  local round entry name ready command start end user sys peak
  : >times.txt
  for ((round = 1; round <= $1; round++)); do
    for entry in "${cases[@]}"; do
      IFS='|' read -r name ready command <<<"$entry"
      sh -c "$ready"
      sync
      settle
      start=$(date +%s%N)
      /usr/bin/time -o one.txt -f "%U %S %M" sh -c "$command" >/dev/null
      end=$(date +%s%N)
      read -r user sys peak <one.txt
      echo "$round $name $(awk "BEGIN { print ($end - $start) / 1e9, $user + $sys }") $peak" >>times.txt
    done
  done
}

# A virtual machine may hand memory freed by one run back to its host, which
# then costs the next run a fault per page; touching MIB MiB of memory first
# puts every case on the same footing: touch_memory MIB
touch_memory() {
  dd if=/dev/zero of=/dev/shm/qel-bench-warm bs=1M count="$1" status=none
  rm -f /dev/shm/qel-bench-warm
}
