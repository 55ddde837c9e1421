#!/usr/bin/env bash
# The screen on a light and on a dark background, and on a terminal that does not say (tmux
# answers OSC 11 from its window-style, and answers only DA1 when that has no background):
# light gets black text, a white-on-black current tab and a light stripe; dark and no answer
# the colours as always. The answers never act as keys.
set -uo pipefail
program=$1 sim=$2
source "$(dirname "$0")/tmux_lib.sh"

workdir=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT

"$sim" --port 0 --symbols 21 --null-percent 0 --update-ms 0 --afterhours-ms 0 --ping-ms 0 \
  --log "$workdir/sim.log" >"$workdir/port" &
sim_pid=$!
for _ in $(seq 100); do grep -q . "$workdir/port" 2>/dev/null && break; sleep 0.1; done
port=$(head -n 1 "$workdir/port")
[ -n "$port" ] || { echo "simulator did not start" >&2; exit 1; }
url="ws://127.0.0.1:$port/api/ws/scanner"

tmux_start 100 24
trap cleanup EXIT

# The SGR parameters in force at the first cell of TEXT on the first line holding it, one a line.
style_at() {
  screen_styled | grep -F -- "$1" | head -n 1 | awk -v t="$1" '{ i = index($0, t); print substr($0, 1, i - 1) }' |
    grep -o $'\e\\[[0-9;]*m' | tr -d '\033[m' | tr ';' '\n' | awk '$0 == 0 { n = 0; next } { p[n++] = $0 }
      END { for (i = 0; i < n; i++) print p[i] }' | tr '\n' ' '
}
has() { case " $1 " in *" $2 "*) return 0 ;; esac; return 1; }

colours() {  # WINDOW-STYLE light|dark
  local window_style=$1 want=$2 tab sym header
  tab=$(style_at '[1:Volume]')
  header=$(style_at ' Sym ')
  # The second row of the table is striped: the colours of its symbol, on the screen's line 12.
  sym=$(screen_styled | sed -n 12p | sed 's/^│//' | grep -o '^[^A-Z]*' |
    grep -o $'\e\\[[0-9;]*m' | tr -d '\033[m' | tr ';' '\n' | tr '\n' ' ')
  if [ "$want" = light ]; then
    { has "$tab" 97 && has "$tab" 40; } || fail "$window_style: current tab not white on black: $tab"
    has "$header" 30 || fail "$window_style: header not black: $header"
    has "$sym" 30 || fail "$window_style: symbol not black: $sym"
    case " $sym " in *" 48 5 255 "*) ;; *) fail "$window_style: stripe not light: $sym" ;; esac
  else
    { has "$tab" 30 && { has "$tab" 47 || has "$tab" 107; }; } || fail "$window_style: current tab not black on white: $tab"
    has "$header" 97 || fail "$window_style: header not white: $header"
    has "$sym" 97 || fail "$window_style: symbol not white: $sym"
    case " $sym " in *" 48 5 233 "*) ;; *) fail "$window_style: stripe not dark: $sym" ;; esac
  fi
  # Nothing of the answers was taken for keys: no search opened, no tab changed.
  screen_text | grep -qF 'Search:' && fail "$window_style: an answer opened the search"
  screen_text | grep -qF '[1:Volume] [2:Gainers]' || fail "$window_style: the tab line changed"
}

check() {  # WINDOW-STYLE light|dark
  local window_style=$1 want=$2
  t set -g window-style "$window_style"
  send 'clear' Enter
  send "$program --url $url; echo \"status=\$?\"" Enter
  wait_for '/21' '' 10 || fail "$window_style: no rows"
  sleep 0.3
  colours "$window_style" "$want"
  # Answers that come late, whole or cut, change nothing and act as no keys.
  send -l $'\e]11;rgb:ffff/ffff/ffff\e\\\e[?62;22c\e]11;rgb:0000/0000/0000\a'
  send -l $'\e]11;rgb:ff'
  sleep 0.2
  send -l $'ff/ffff/ffff\a\e[?6'
  sleep 0.2
  send -l '2;22c'
  sleep 0.5
  colours "$window_style" "$want"
  send q
  wait_for 'status=0' '' 10 || fail "$window_style: did not end"
  echo "$window_style: $want"
}

check 'bg=white' light
check 'bg=colour231' light
check 'bg=black' dark
check 'bg=default' dark  # tmux answers DA1 only
echo "background: ok"
