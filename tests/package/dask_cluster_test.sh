#!/usr/bin/env bash
# The installed wheel on a real Dask cluster: a scheduler and two workers,
# each its own process started by the distributed command-line tools
# (`dask scheduler`, `dask worker`, run by the venv's interpreter as
# `python -m dask ...`) on 127.0.0.1, in a new venv that has the wheel; the
# example examples/python/label_folder_dask.py labels a folder of images on
# it, and every output must equal a local ebq.label run bit for bit. The
# processes are shut down however the test ends (and should this script be
# killed outright, the scheduler stops when idle and the workers without it).
#   dask_cluster_test.sh DIST_DIR SOURCE_DIR     (DIST_DIR holds the wheel)
set -euo pipefail
wheel=$(find "$(cd "$1" && pwd)" -maxdepth 1 -name 'ebq-*.whl' | head -n 1)
root=$(cd "$2" && pwd)
[ -n "$wheel" ] || { echo "FAIL: no wheel of ebq in $1" >&2; exit 1; }
python=${PYTHON:-/usr/bin/python3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d)
pids=()
shutdown() {
  local pid
  for pid in "${pids[@]}"; do
    # Each process leads its own group (setsid): the worker's nanny and its
    # worker process go with it.
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap shutdown EXIT
# A signal ends the script through its exit, so the trap above runs.
trap 'exit 143' TERM INT HUP

start=$SECONDS
"$python" -m venv --system-site-packages "$work/venv"
venv_python=$work/venv/bin/python
(cd "$work" && "$venv_python" -m pip install -q --no-deps --no-index "$wheel")
"$venv_python" "$here/dask_check.py" images "$root/examples/data" "$work/images"

cd "$work"
setsid env -u PYTHONPATH "$venv_python" -m dask scheduler --host 127.0.0.1 --port 0 --no-dashboard \
  --idle-timeout 900s --scheduler-file "$work/scheduler.json" >"$work/scheduler.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/scheduler.json" ] && break; sleep 0.1; done
if [ ! -s "$work/scheduler.json" ]; then
  echo "FAIL: the scheduler did not start" >&2
  cat "$work/scheduler.log" >&2
  exit 1
fi
address=$("$venv_python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' \
  "$work/scheduler.json")
for k in 1 2; do
  setsid env -u PYTHONPATH "$venv_python" -m dask worker --scheduler-file "$work/scheduler.json" \
    --host 127.0.0.1 --nthreads 1 --no-dashboard --local-directory "$work/worker$k" \
    --death-timeout 60 >"$work/worker$k.log" 2>&1 &
  pids+=($!)
done
"$venv_python" -c '
import sys
from distributed import Client
with Client(sys.argv[1], timeout=60) as client:
    client.wait_for_workers(2, timeout=120)' "$address"
echo "scheduler at $address with two workers after $((SECONDS - start)) s"

status=0
env -u PYTHONPATH "$venv_python" "$root/examples/python/label_folder_dask.py" "$work/images" \
  "$work/labels" --scheduler "$address" || status=$?
if [ $status -eq 0 ]; then
  env -u PYTHONPATH "$venv_python" "$here/dask_check.py" compare "$address" "$work/venv" \
    "$work/images" "$work/labels" "$root/examples/python/label_folder_dask.py" || status=$?
fi
if [ $status -ne 0 ]; then
  tail -n 30 "$work"/scheduler.log "$work"/worker*.log >&2
fi
echo "the cluster test took $((SECONDS - start)) s"
exit $status
