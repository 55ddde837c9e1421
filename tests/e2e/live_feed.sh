#!/usr/bin/env bash
# The real program against the simulator: live data on screen, "Disconnected" with the rows
# kept when the feed goes away, and live again soon after it comes back.
set -uo pipefail
program=$1 sim=$2
source "$(dirname "$0")/tmux_lib.sh"

workdir=$(mktemp -d)
sim_pid=
start_sim() {  # port (0 picks one and writes it to $workdir/port)
  "$sim" --port "$1" --symbols 2000 --update-ms 200 --log "$workdir/sim.log" >"$workdir/port" &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q . "$workdir/port" 2>/dev/null && return 0
    [ "$1" != 0 ] && grep -q 'listening' "$workdir/sim.log" 2>/dev/null && return 0
    sleep 0.1
  done
  [ "$1" != 0 ]  # a fixed port prints nothing; give it the time above and go on
}
stop_sim() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; sim_pid=; }
cleanup() { stop_sim; tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null; rm -rf "$workdir"; }

start_sim 0 || { echo "simulator did not start" >&2; exit 1; }
port=$(head -n 1 "$workdir/port")
tmux_start 120 40
trap cleanup EXIT

send "$program --url ws://127.0.0.1:$port/api/ws/scanner; echo \"status=\$?\"" Enter
wait_for '● Connected' '' 10 || fail "never connected"

deadline=$((SECONDS + 10))
until screen_text | grep -qE 'Connected  │  [1-9][0-9]* symbols'; do
  [ $SECONDS -le $deadline ] || fail "no symbols counted"
  sleep 0.1
done
screen_text | grep -E 'Sectors:  ' | grep -qv 'no data' || fail "no sectors"
screen_text | grep -E '\$ Leaders:  ' | grep -qv 'no data' || fail "no dollar leaders"
# The first table row under the header holds a symbol and a price.
row=$(screen_text | grep -A1 ' Sym     Last' | tail -n 1)
echo "$row" | grep -qE '│ [A-Z.]+ +[0-9]+\.[0-9]+' || fail "no rows in the table: $row"

count_before=$(screen_text | grep -oE '[0-9]+ symbols  │' | head -n 1)
stop_sim
wait_for '● Disconnected' '' 10 || fail "did not show the disconnection"
screen_text | grep -qF "$count_before" || fail "the symbol count changed after the disconnection"
row=$(screen_text | grep -A1 ' Sym     Last' | tail -n 1)
echo "$row" | grep -qE '│ [A-Z.]+ +[0-9]+\.[0-9]+' || fail "rows were dropped after the disconnection"

start_sim "$port"
started=$SECONDS
wait_for '● Connected' '' 8 || fail "did not reconnect"
[ $((SECONDS - started)) -le 6 ] || fail "reconnection took $((SECONDS - started)) s"

send q
wait_for 'status=0' '' 10 || fail "did not end with status 0"
grep -q '/api/ws/scanner' "$workdir/sim.log" || fail "the simulator logged no request path"
echo "live feed: ok"
