#!/usr/bin/env bash
# The real program, with its whole pool of feed threads, under a 1 GiB limit on address space
# (ulimit -v, as on shared hosts and in some containers): the whole market of 100,000 symbols
# reaches the screen and stays live.
set -uo pipefail
program=$1 sim=$2
source "$(dirname "$0")/tmux_lib.sh"

workdir=$(mktemp -d)
"$sim" --port 0 --symbols 100000 --update-ms 20 --log "$workdir/sim.log" >"$workdir/port" &
sim_pid=$!
cleanup() { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null; rm -rf "$workdir"; }
trap cleanup EXIT
# The simulator prints its port once its market is made.
for _ in $(seq 600); do grep -q . "$workdir/port" 2>/dev/null && break; sleep 0.1; done
port=$(head -n 1 "$workdir/port")
[ -n "$port" ] || { echo "simulator did not start" >&2; exit 1; }
tmux_start 160 40
trap cleanup EXIT

send "ulimit -v 1048576 && exec $program --url ws://127.0.0.1:$port/api/ws/scanner" Enter
deadline=$((SECONDS + 60))
until screen_text | grep -qF '● Connected  │  100000 symbols'; do
  [ $SECONDS -le $deadline ] || fail "the whole market never showed under the limit"
  sleep 0.2
done
# Updates go on being applied: the table changes.
before=$(screen_text)
deadline=$((SECONDS + 10))
until [ "$(screen_text)" != "$before" ]; do
  [ $SECONDS -le $deadline ] || fail "the table stopped changing under the limit"
  sleep 0.2
done
send q
