# Reading the feed simulator from scripts; source this file.

# sim_sent PID LOG: prints "MESSAGES BYTES", the data messages the simulator PID has sent so far
# over both its servers and their bytes. On SIGUSR1 it adds "SENT MESSAGES BYTES" to its log LOG;
# this waits up to 5 s for the new line.
sim_sent() {
  local pid=$1 log=$2 before
  before=$(grep -c '^SENT ' "$log")
  kill -USR1 "$pid" || return 1
  for _ in $(seq 50); do
    if [ "$(grep -c '^SENT ' "$log")" -gt "$before" ]; then
      grep '^SENT ' "$log" | tail -n 1 | cut -d' ' -f2-
      return 0
    fi
    sleep 0.1
  done
  echo "the simulator did not say what it has sent" >&2
  return 1
}
