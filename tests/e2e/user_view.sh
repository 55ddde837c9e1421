#!/usr/bin/env bash
# What a new user sees in tmux: every row of the All tab within reach on a 20-row terminal;
# under TERM=screen, keys the terminal type does not list change neither the tab nor the
# search; labels readable on 8-colour terminals; large dollar volumes in billions.
set -uo pipefail
program=$1 sim=$2
source "$(dirname "$0")/tmux_lib.sh"

workdir=$(mktemp -d)
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT

# start_sim NAME SYMBOLS: a quiet simulator on a free port; its URL in $workdir/NAME.url.
start_sim() {
  "$sim" --port 0 --symbols "$2" --null-percent 0 --update-ms 0 --afterhours-ms 0 --ping-ms 0 \
    --log "$workdir/$1.log" >"$workdir/$1.port" &
  sim_pids+=($!)
  for _ in $(seq 100); do grep -q . "$workdir/$1.port" 2>/dev/null && break; sleep 0.1; done
  local port
  port=$(head -n 1 "$workdir/$1.port")
  [ -n "$port" ] || { echo "simulator did not start" >&2; exit 1; }
  echo "ws://127.0.0.1:$port/api/ws/scanner" >"$workdir/$1.url"
}
start_sim small 21
start_sim market 3000
tmux_start 100 20
trap cleanup EXIT
url=$(cat "$workdir/small.url")

# The last SGR sequence before TEXT on the first screen line that holds it.
style_before() {
  screen_styled | grep -F -- "$1" | head -n 1 | awk -v t="$1" '{ i = index($0, t); print substr($0, 1, i - 1) }' |
    grep -o $'\e\\[[0-9;]*m' | tail -n 1
}
# The numbers of an SGR sequence, one a line.
sgr_params() { printf '%s' "$1" | tr -d '\033[m' | tr ';' '\n'; }

# 1. The All tab on a 20-row terminal: PageDown and Down end with the last row on the table's
# bottom line (page size 8: the footer reads 14/21 and the row above it holds a symbol).
send "TERM=tmux-256color $program --url $url; echo \"status=\$?\"" Enter
wait_for '● Connected' '' 10 || fail "never connected"
send 8
wait_for '/21' '' 10 || fail "the All tab does not show 21 rows"
for _ in 1 2 3 4; do send PageDown; done
wait_for '14/21' '' 5 || fail "PageDown did not reach the last page"
last_line=$(screen_text | sed -n 18p)
echo "$last_line" | grep -qE '^│ [A-Z.]+ +[0-9]' || fail "the table's bottom line holds no row: $last_line"
for _ in 1 2 3; do send Down; done
sleep 0.3
screen_text | grep -qF '14/21' || fail "Down moved past the last page"
send PageUp
wait_for '6/21' '' 5 || fail "PageUp did not move one page back"

send q
wait_for 'status=0' '' 10 || fail "did not end"

# 2. The simulator's large caps show their dollar volume in billions on the Volume tab.
send 'clear' Enter
send "TERM=tmux-256color $program --url $(cat "$workdir/market.url"); echo \"status=\$?\"" Enter
wait_for '● Connected' '' 10 || fail "never connected to the market"
wait_for '1/50' '' 10 || fail "no rows from the market"
screen_text | grep -qE ' \$[0-9]+\.[0-9]B ' || fail "no dollar volume in billions"
screen_text | grep -qE '\$[0-9]{4,}\.[0-9]? ' && fail "a cut dollar volume is on screen"
send q
wait_for 'status=0' '' 10 || fail "did not end"

# 3. TERM=screen: Control+Up, Shift+Right and F5 (and their xterm bytes) change nothing.
# (Wide enough for the search text after the tab line.)
t resize-window -t "$TMUX_SESSION" -x 130 -y 20
send 'clear' Enter
send "TERM=screen $program --url ws://127.0.0.1:9/x; echo \"status=\$?\"" Enter
wait_for '0/0' '' 10 || fail "did not start under TERM=screen"
selected=$(style_before '[1:Volume]')
plain=$(style_before '[6:HOD]')
[ "$selected" != "$plain" ] || fail "cannot tell the selected tab"
send C-Up; send S-Right; send F5
send -l $'\e[1;5A'; send -l $'\e[1;2C'; send -l $'\e[15~'
sleep 0.5
[ "$(style_before '[1:Volume]')" = "$selected" ] || fail "tab 1 is no longer selected"
[ "$(style_before '[5:Active]')" = "$plain" ] || fail "a key switched to tab 5"
send /
wait_for 'Search: _' '' 5 || fail "no search mode"
send C-Up; send S-Right; send F5
send -l $'\e[1;5A'; send -l $'\e[1;2C'; send -l $'\e[15~'
sleep 0.5
screen_text | grep -qF '[9:AH]  Search: _' || fail "keys typed into the search"
send -l 'ab'
wait_for 'Search: ab_' '' 5 || fail "typing after the keys"

# 4. Dark gray: dimmed default colour with 8 colours, never bold black; colour 8 with 256.
send Escape; sleep 0.3; send q
wait_for 'status=0' '' 10 || fail "did not end under TERM=screen"
for term in screen xterm tmux-256color; do
  send 'clear' Enter
  send "TERM=$term $program --url ws://127.0.0.1:9/x; echo \"status=\$?\"" Enter
  wait_for 'Sectors:' '' 10 || fail "did not start under TERM=$term"
  params=$(sgr_params "$(style_before 'Sectors:')")
  if [ "$term" = tmux-256color ]; then
    echo "$params" | grep -qx 90 || fail "TERM=$term: label not in colour 8 ($params)"
  else
    echo "$params" | grep -qx 2 || fail "TERM=$term: label not dimmed ($params)"
    echo "$params" | grep -qxE '30|1' && fail "TERM=$term: label in bold black ($params)"
  fi
  send q
  wait_for 'status=0' '' 10 || fail "did not end under TERM=$term"
done
echo "user view: ok"
