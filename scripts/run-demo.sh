#!/usr/bin/env bash
# The main job: sets up and builds, then shows the whole road working:
# oskven_demo -> oskven_server on port 48057 -> libvarnel -> the camera
# simulator on port 80 of 127.0.0.2. Run as root (the camera takes port 80).
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the demo runs; scripts/run-tests.sh builds the rest.
bash scripts/setup.sh oskven_server oskven_demo fake_camera

address=127.0.0.2
user=admin
password=demo-secret
demo_options=(-p 1 -p 0 -t 1 -l 1 -r)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for <file> <text> <pid>: until the file holds the text, at most 10 s.
wait_for() {
  local deadline=$((SECONDS + 10))
  until grep -qF -- "$2" "$1"; do
    if ! kill -0 "$3" 2>/dev/null; then
      echo "run-demo: process $3 ended early:" >&2
      cat "$1" >&2
      return 1
    fi
    if ((SECONDS >= deadline)); then
      echo "run-demo: no \"$2\" in $1 after 10 s" >&2
      return 1
    fi
    sleep 0.1
  done
}

build/simulator/fake_camera "$address" "$user" "$password" \
  >"$work/camera.log" 2>"$work/camera.err" &
pids+=($!)
wait_for "$work/camera.err" "listening" "${pids[-1]}"

build/server/oskven_server -i "$address" -p 48057 -u "$user" -k "$password" \
  >"$work/server.log" 2>"$work/server.err" &
pids+=($!)
wait_for "$work/server.log" "[Info] Server listening on" "${pids[-1]}"

echo "== oskven_demo ${demo_options[*]}"
status=0
build/client/oskven_demo "${demo_options[@]}" >"$work/demo.out" || status=$?
cat "$work/demo.out"
echo "(exit status $status)"

# The watchdog stops everything 2-3 s after the last motion or light call.
wait_for "$work/server.log" "auto stop" "${pids[-1]}"

echo
echo "== what the camera received (auth=no: digest challenges)"
cat "$work/camera.log"
echo
echo "== server log"
cat "$work/server.log"
if [[ -s "$work/server.err" ]]; then
  echo
  echo "== server errors"
  cat "$work/server.err"
fi

if ((status != 0)) || [[ -s "$work/demo.out" || -s "$work/server.err" ]]; then
  echo "run-demo: FAILED" >&2
  exit 1
fi
echo
echo "run-demo: OK"
