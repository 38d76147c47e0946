# Sourced by the benchmark scripts that drive a Release zelkorad with zkload: the build check,
# the descriptor limit raised to the hard one, and a work directory whose started processes
# (their PIDs appended to `pids`) are stopped, by PID, on exit.
# Before sourcing, set `script` (the name messages start with) and `build` (the build directory).

fail() { echo "$script: $*" >&2; exit 1; }
[ -x "$build/zelkorad" ] && [ -x "$build/bench/zkload" ] ||
    fail "build $build first (bench/compare.sh does)"
zkload=$build/bench/zkload
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d "/tmp/zk-$script.XXXXXX")
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
