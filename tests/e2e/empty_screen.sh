#!/usr/bin/env bash
# Runs the real program in a 120x40 tmux pane with an empty store (the feed URL leads nowhere)
# and checks the screen line by line, the keys, and that q leaves the terminal as it was.
set -euo pipefail

bin=${1:?usage: empty_screen.sh PROGRAM}
source "$(dirname "$0")/tmux_lib.sh"
work=$(mktemp -d)
tmux_start 120 40
trap 'tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null; rm -rf "$work"' EXIT

wait_for_file() {
    local file=$1 deadline=$((SECONDS + 15))
    while ((SECONDS < deadline)); do
        [[ -s $file ]] && return 0
        sleep 0.05
    done
    fail "timed out waiting for $file"
}

# The pane runs a script: terminal modes before, the program, its status, the modes after.
cat >"$work/pane.sh" <<EOF
stty -a >"$work/before"
"$bin" --url ws://127.0.0.1:9/x
echo \$? >"$work/status.tmp"
stty -a >"$work/after"
mv "$work/status.tmp" "$work/status"
exec sleep 600
EOF
send "bash --noprofile --norc $work/pane.sh" Enter
wait_for "0/0" '' 15 || fail "no first frame"

# The empty-store screen, every line.
version=" v$("$bin" --version) "
rep() { local s="" i; for ((i = 0; i < $2; i++)); do s+=$1; done; printf '%s' "$s"; }
boxed() { printf '│%s%*s│' "$1" $((118 - ${#1})) ''; }
{
    echo "┌ kelvane Scanner $(rep ─ 101)┐"
    boxed "● Disconnected  │  0 symbols  │  ▲ 0  ▼ 0  ─ 0"; echo
    boxed "Sectors:  no data"; echo
    boxed "\$ Leaders:  no data"; echo
    boxed "HOD Breaks:  0 symbols"; echo
    echo "└$(rep ─ $((118 - ${#version})))$version┘"
    echo "┌$(rep ─ 118)┐"
    boxed "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]"; echo
    boxed ""; echo
    boxed " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    \$Vol     VPM"; echo
    for ((i = 0; i < 28; i++)); do boxed ""; echo; done
    boxed "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  0/0"; echo
    echo "└$(rep ─ 118)┘"
} >"$work/expected"
screen_text >"$work/screen"
diff -u "$work/expected" "$work/screen" >&2 || fail "the empty-store screen differs"

# The style of the text just before [9:AH] on the tab line (row 8 of the pane).
ah_style() { t capture-pane -p -e -t "$TMUX_SESSION" -S 7 -E 7 | sed 's/\[9:AH\].*//' | grep -o $'\e\\[[0-9;]*m' | tail -n 1 || true; }
before_style=$(ah_style)
send 9
wait_for " Sym     Last     Chg%     Prev     Vol      \$Vol" '' 15 || fail "the keys did not change the screen"
after_style=$(ah_style)
# Black on cyan: the cyan background (46) is what tells it from the other tabs.
[[ $after_style == *46* && $after_style != "$before_style" ]] ||
    fail "9 did not change the style of [9:AH] ('${before_style//$'\e'/ESC}' -> '${after_style//$'\e'/ESC}')"

send /
wait_for "[9:AH]  Search: _" '' 15 || fail "the keys did not change the screen"
send -l "ab"
wait_for "[9:AH]  Search: ab_" '' 15 || fail "the keys did not change the screen"
send Enter
wait_for "[9:AH]  Filter: ab" '' 15 || fail "the keys did not change the screen"

send q
wait_for_file "$work/status"
[[ $(cat "$work/status") == 0 ]] || fail "exit status $(cat "$work/status")"
diff -u "$work/before" "$work/after" >&2 || fail "terminal modes differ after the program ended"
[[ $(pane_flag alternate_on) == 0 ]] || fail "still on the alternate screen"
echo "PASS"
