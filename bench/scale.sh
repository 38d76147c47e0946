#!/usr/bin/env bash
# How zelkorad scales with the sessions it holds, and whether a busy stream starves the others:
#   - the scale curve: for SCALE_SESSIONS idle sessions, memory per session, threads and
#     connections per second made while they are held;
#   - fairness: a request/response session's p99 alone, then next to a bulk stream at full speed
#     and SCALE_FAIR_IDLE idle sessions.
# zelkorad runs under a descriptor limit of SCALE_NOFILE (20000, as the machine allows). Every
# byte goes to 127.0.0.1; every load is bounded in count and time; only processes started here
# are stopped, by PID.
#
# Environment (defaults in brackets): SCALE_SESSIONS ["1000 4000 8000"], SCALE_FAIR_IDLE [1000],
# SCALE_NOFILE [20000], SCALE_PORT_BASE [25300], SCALE_CPS_SECONDS [3], SCALE_RR_COUNT [20000],
# BENCH_BUILD [<repo>/build-bench] (a Release build: bench/compare.sh makes one).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
sizes=${SCALE_SESSIONS:-"1000 4000 8000"}
fair_idle=${SCALE_FAIR_IDLE:-1000}
nofile=${SCALE_NOFILE:-20000}
base=${SCALE_PORT_BASE:-25300}
cps_seconds=${SCALE_CPS_SECONDS:-3}
rr_count=${SCALE_RR_COUNT:-20000}
script=scale
# shellcheck source=bench/zkload_run.sh
source "$root/bench/zkload_run.sh"
command -v prlimit >/dev/null || fail "prlimit (util-linux) is missing"
[ "$(ulimit -n)" -ge $((nofile / 2)) ] || fail "this shell may hold $(ulimit -n) descriptors"

echo_port=$base bulk_port=$((base + 1)) echo_relay=$((base + 10)) bulk_relay=$((base + 11))
"$zkload" serve --echo-port "$echo_port" --bulk-port "$bulk_port" --max-seconds 1800 \
    >/dev/null 2>&1 &
pids+=($!)
"$zkload" config --out "$work" --mapping "echo,TCP,$echo_relay,127.0.0.1,$echo_port" \
    --mapping "bulk,TCP,$bulk_relay,127.0.0.1,$bulk_port" >/dev/null
mkdir -p "$work/log"

# Starts a fresh zelkorad; its PID in $daemon.
start_daemon() {
    prlimit --nofile="$nofile:$nofile" "$build/zelkorad" --home "$work" >"$work/daemon.out" 2>&1 &
    daemon=$!
    pids+=("$daemon")
    "$zkload" wait --target "127.0.0.1:$echo_relay" --timeout-ms 10000 >/dev/null ||
        fail "zelkorad did not answer"
}

stop_daemon() {
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
}

# Holds $1 idle sessions in the background until "sessions=" is printed to $work/idle.out.
hold_idle() {
    local count=$1 hold=$2
    "$zkload" idle --target "127.0.0.1:$echo_relay" --sessions "$count" --pid "$daemon" \
        --idle-seconds "$hold" >"$work/idle.out" 2>&1 &
    idle=$!
    pids+=("$idle")
    for _ in $(seq 1200); do
        grep -q '^sessions=' "$work/idle.out" && return 0
        sleep 0.1
    done
    fail "the idle sessions did not open: $(cat "$work/idle.out")"
}

value() { grep "^$1=" | head -1 | cut -d= -f2; }

echo "scale curve (zelkorad, descriptor limit $nofile)"
printf '%-9s %12s %12s %8s %10s\n' sessions "KB/session" descriptors threads "conn/s"
for n in $sizes; do
    start_daemon
    hold_idle "$n" $((cps_seconds + 4))
    cps=$("$zkload" cps --target "127.0.0.1:$echo_relay" --seconds "$cps_seconds" | value cps)
    wait "$idle" || true
    out=$(cat "$work/idle.out")
    printf '%-9s %12s %12s %8s %10s\n' "$n" "$(value rss_per_session_kb <<<"$out")" \
        "$(value descriptors_per_session <<<"$out")" "$(value threads_after <<<"$out")" "$cps"
    stop_daemon
done

echo
echo "fairness: request/response p99 (us), alone and next to a bulk stream and $fair_idle idle sessions"
start_daemon
alone=$("$zkload" rr --target "127.0.0.1:$echo_relay" --count "$rr_count" | value p99_us)
hold_idle "$fair_idle" 30
"$zkload" bulk --target "127.0.0.1:$bulk_relay" --seconds 20 >"$work/bulk.out" 2>&1 &
bulk=$!
pids+=("$bulk")
sleep 1
loaded=$("$zkload" rr --target "127.0.0.1:$echo_relay" --count "$rr_count" | value p99_us)
wait "$bulk" || true
printf 'alone %s  loaded %s  ratio %s  (bulk %s MB/s)\n' "$alone" "$loaded" \
    "$(awk -v a="$alone" -v b="$loaded" 'BEGIN { printf "%.2f", b / a }')" \
    "$(value mbps <"$work/bulk.out")"
stop_daemon
