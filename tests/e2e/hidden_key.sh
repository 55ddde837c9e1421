#!/usr/bin/env bash
# The API key, given in either form and on either transport: while the program runs, its
# command line as other users read it (/proc/PID/cmdline, ps) holds no key, and the key still
# reaches the server on the first connection and on the next one, after the server closed it.
set -uo pipefail
program=$1 sim=$2
source "$(dirname "$0")/tmux_lib.sh"

workdir=$(mktemp -d)
# Each connection is closed after its first message; the client comes back 5 s later.
"$sim" --port 0 --quic-port 0 --make-ca "$workdir/ca" --symbols 50 --close-after 1 --quic-close-after 1 \
  --log "$workdir/sim.log" >"$workdir/ports" &
sim_pid=$!
cleanup() { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null; rm -rf "$workdir"; }
trap cleanup EXIT
for _ in $(seq 100); do [ "$(wc -l <"$workdir/ports")" -ge 2 ] && break; sleep 0.1; done
ws_port=$(sed -n 1p "$workdir/ports") quic_port=$(sed -n 2p "$workdir/ports")
[ -n "$quic_port" ] || { echo "the simulator printed no ports" >&2; exit 1; }
tmux_start 120 40
trap cleanup EXIT  # tmux_start sets a trap of its own

# arrivals LINE: how many times the simulator has logged LINE.
arrivals() { grep -cxF -- "$1" "$workdir/sim.log"; }

# the_command_line PID SHOWN: what other users read of the process is SHOWN.
the_command_line() {
  local cmdline
  cmdline=$(tr '\0' ' ' <"/proc/$1/cmdline") || fail "no process $1"
  [ "$cmdline" = "$2 " ] || fail "the command line reads '$cmdline', not '$2 '"
}

# check NAME KEY ARRIVAL SHOWN ARGS...: runs the program with ARGS, which carry KEY; the server
# logs ARRIVAL for each connection that brings the key; SHOWN is the command line to be read.
check() {
  local name=$1 key=$2 arrival=$3 shown=$4
  shift 4
  rm -f "$workdir/pid"
  # sh records its process id and becomes the program, so that the id is the program's.
  send "clear; SSL_CERT_FILE=$workdir/ca/ca.pem sh -c 'echo \$\$ >$workdir/pid; exec \"\$0\" \"\$@\"' $program $*; echo $name-status=\$?" Enter
  local deadline=$((SECONDS + 10))
  until [ -s "$workdir/pid" ]; do
    [ $SECONDS -le $deadline ] || fail "$name: did not start"
    sleep 0.05
  done
  local pid
  pid=$(cat "$workdir/pid")
  local n
  for n in 1 2; do
    deadline=$((SECONDS + 15))
    until [ "$(arrivals "$arrival")" -ge $n ]; do
      [ $SECONDS -le $deadline ] || fail "$name: the key did not arrive on connection $n; the server logged:
$(cat "$workdir/sim.log")"
      sleep 0.1
    done
    the_command_line "$pid" "$program $shown"
  done
  local ps_args
  ps_args=$(ps -o args= -p "$pid")
  [[ $ps_args == *"$key"* ]] && fail "$name: ps shows the key: $ps_args"
  echo "$name: ps -o args= -p $pid: $ps_args"
  send q
  wait_for "$name-status=0" '' 10 || fail "$name: did not end with status 0"
}

ws_url=ws://127.0.0.1:$ws_port/api/ws/scanner
quic=(--protocol quic --quic-url "quic://127.0.0.1:$quic_port")
for form in separate joined; do
  key=K3y-ws-$form-$RANDOM$RANDOM
  hidden=${key//?/x}
  if [ $form = separate ]; then given="--api-key $key" shown="--api-key $hidden"
  else given="--api-key=$key" shown="--api-key=$hidden"
  fi
  check "ws-$form" "$key" "GET /api/ws/scanner?api_key=$key" "--url $ws_url $shown" --url "$ws_url" $given

  key=K3y-quic-$form-$RANDOM$RANDOM
  hidden=${key//?/x}
  if [ $form = separate ]; then given="--api-key $key" shown="--api-key $hidden"
  else given="--api-key=$key" shown="--api-key=$hidden"
  fi
  check "quic-$form" "$key" "AUTH {\"action\":\"auth\",\"api_key\":\"$key\"}" "${quic[*]} $shown" "${quic[@]}" $given
done
echo "hidden key: ok"
