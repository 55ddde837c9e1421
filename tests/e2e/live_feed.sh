#!/usr/bin/env bash
# The real program against the simulator: live data on screen, "Disconnected" with the rows
# kept when the feed goes away, and live again soon after it comes back.
set -uo pipefail
program=$1 sim=$2
source "$(dirname "$0")/tmux_lib.sh"

workdir=$(mktemp -d)
sim_pid=
# listening PORT: true once something listens on the TCP port.
listening() { ss -Hltn "sport = :$1" | grep -q .; }
start_sim() {  # port (0 picks one, which the simulator prints on its first line)
  "$sim" --port "$1" --symbols 2000 --update-ms 200 --log "$workdir/sim.log" >"$workdir/port" &
  sim_pid=$!
  for _ in $(seq 100); do
    if [ "$1" = 0 ]; then grep -q . "$workdir/port" 2>/dev/null && return 0
    else listening "$1" && return 0
    fi
    kill -0 "$sim_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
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

# The client retries every 5 s: it must be back within 6 s of the server listening again.
start_sim "$port" || fail "the simulator did not restart on port $port"
back=$EPOCHREALTIME
wait_for '● Connected' '' 8 || fail "did not reconnect"
took=$(awk -v a="$back" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
awk -v t="$took" 'BEGIN { exit !(t <= 6) }' || fail "reconnection took $took s"

send q
wait_for 'status=0' '' 10 || fail "did not end with status 0"
grep -q '/api/ws/scanner' "$workdir/sim.log" || fail "the simulator logged no request path"
echo "live feed: ok"
