# What the SIP end-to-end scripts share. Sourced; they keep the road's
# folder in $work and the processes they started in the array pids.

# stop_images IMAGE...: ends the processes the road started and every
# process of these images (its namespaces hold only the road's own), by
# TERM first, then KILL for those still there after 5 s.
stop_images() {
  local pid image left
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # One image a call: pgrep matches a name of at most 15 characters, and
  # would take an alternation of several for one long name.
  for image in "$@"; do pkill -x "$image" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    left=""
    for image in "$@"; do pgrep -x "$image" >/dev/null && left=1; done
    [ -z "$left" ] && break
    sleep 0.1
  done
  for image in "$@"; do pkill -KILL -x "$image" 2>/dev/null || true; done
  pids=()
}

wait_for() {  # wait_for FILE PATTERN SECONDS: true once FILE (in the road's folder) matches
  local file="$work/$1" pattern=$2 deadline=$((SECONDS + $3))
  while [ $SECONDS -le $deadline ]; do
    grep -E -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "    waited $3 s in vain for /$pattern/ in $1"
  return 1
}

count() { grep -E -c -- "$2" "$work/$1" 2>/dev/null || true; }
