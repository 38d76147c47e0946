#!/usr/bin/env bash
# What an idle TLS tunnel costs: both ends in one zelkorad (a client-end mapping encrypting into
# a server-end mapping, which relays to zkload's echo server), TLS_IDLE_SESSIONS sessions opened
# through the client end and held idle; zkload idle reports memory, descriptors and threads of
# the process per session (each session is two here: one per end). Every byte goes to
# 127.0.0.1; the load is bounded in count and time; only processes started here are stopped, by
# PID.
#
# Environment (defaults in brackets): TLS_IDLE_SESSIONS [1000], TLS_IDLE_SECONDS [5],
# TLS_IDLE_PORT_BASE [25400], BENCH_BUILD [<repo>/build-bench] (a Release build: bench/compare.sh
# makes one).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
sessions=${TLS_IDLE_SESSIONS:-1000}
idle_seconds=${TLS_IDLE_SECONDS:-5}
base=${TLS_IDLE_PORT_BASE:-25400}
script=tls_idle
# shellcheck source=bench/zkload_run.sh
source "$root/bench/zkload_run.sh"
command -v openssl >/dev/null || fail "openssl is missing"

for end in server client; do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=$end" -keyout "$work/$end.key" -out "$work/$end.crt" >/dev/null 2>&1 ||
        fail "openssl could not make a certificate"
done
echo_port=$base server_end=$((base + 10)) client_end=$((base + 11))
"$zkload" serve --echo-port "$echo_port" --bulk-port $((base + 1)) --max-seconds 600 \
    >/dev/null 2>&1 &
pids+=($!)
"$zkload" config --out "$work" \
    --mapping "tls-server,TCP,$server_end,127.0.0.1,$echo_port,server,$work/server.crt,$work/server.key" \
    --mapping "tls-client,TCP,$client_end,127.0.0.1,$server_end,client,$work/client.crt,$work/client.key" \
    >/dev/null
mkdir -p "$work/log"
"$build/zelkorad" --home "$work" >"$work/daemon.out" 2>&1 &
daemon=$!
pids+=("$daemon")
"$zkload" wait --target "127.0.0.1:$client_end" --timeout-ms 10000 >/dev/null ||
    fail "zelkorad did not answer"
"$zkload" idle --target "127.0.0.1:$client_end" --sessions "$sessions" --pid "$daemon" \
    --idle-seconds "$idle_seconds" --seconds 120
