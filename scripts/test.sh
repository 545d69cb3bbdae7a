#!/usr/bin/env bash
# Builds and runs every test: the Linux build, the AddressSanitizer and ThreadSanitizer builds, and
# the Windows cross build under wine. Every preset runs even when an earlier one fails; the script
# ends with each preset's test summary and exits non-zero when anything failed. Arguments, when
# given, name the presets to run (e.g. `scripts/test.sh linux windows`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

all_presets=(linux linux-asan linux-tsan windows)
presets=("$@")
[ $# -gt 0 ] || presets=("${all_presets[@]}")
for name in "${presets[@]}"; do
    [[ " ${all_presets[*]} " == *" $name "* ]] || { echo "test: unknown preset $name (presets: ${all_presets[*]})" >&2; exit 2; }
done
jobs=${VDM_JOBS:-$(nproc)}
logs=$(mktemp -d)
wineprefix=""

wineserver_command() {
    if [ -x /usr/lib/wine/wineserver ]; then echo /usr/lib/wine/wineserver; else command -v wineserver; fi
}

cleanup() {
    if [ -n "$wineprefix" ]; then
        # The wine server lingers a few seconds after the last program; stop it before removing
        # its prefix.
        WINEPREFIX=$wineprefix "$(wineserver_command)" -k 2>/dev/null || true
        rm -rf "$wineprefix"
    fi
    rm -rf "$logs"
}
trap cleanup EXIT

# The Windows tests get a fresh prefix of their own, made here and initialised by the Windows
# build's background job once the build is done (wine's first start takes a while), so that it
# is ready when their turn comes.
if [[ " ${presets[*]} " == *" windows "* ]]; then
    wineprefix=$(mktemp -d)
    export WINEPREFIX=$wineprefix
fi
prepare_wine() {
    nice -n 19 "$root/scripts/wine-run"
}

# ThreadSanitizer (g++ 12) cannot map its shadow memory when the kernel randomises addresses with
# more than 28 bits; its tests then run without address randomisation.
test_wrapper() {
    local bits
    bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)
    if [ "$1" = linux-tsan ] && [ "$bits" -gt 28 ]; then
        echo setarch "$(uname -m)" -R
    fi
}

status=0

phase() {
    printf '\n==== %s: %s\n' "$1" "$2"
}

# run_tests NAME: ctest for one preset, its output kept for the summary line. The Linux presets run
# as many tests at once as there are cores: most of their time is spent waiting for processes,
# sockets and audio clocks, each test has a system root of its own, and the longest suites are
# split into shards (SHARDS in vdm_add_test). The Windows tests share one wine prefix, whose
# registry and folders are the machine's for them: they take its lock and run one at a time,
# beside the service tests, which have a prefix of their own.
run_tests() {
    local wrapper
    wrapper=$(test_wrapper "$1")
    # shellcheck disable=SC2086 # the wrapper is empty or a command with its arguments
    $wrapper ctest --preset "$1" --parallel "$jobs" 2>&1 | tee "$logs/$1.ctest"
}

# build_preset NAME: configure and build one preset, its output in $logs/NAME.build and its phase
# times in $logs/NAME.times. Builds run one after the other in the background, beside the tests of
# the presets already built, so the compiler yields to them (nice) and the tests keep their timing.
build_preset() {
    local name=$1 start
    start=$SECONDS
    if ! nice -n 19 cmake --preset "$name" >"$logs/$name.build" 2>&1; then
        echo "configure failed" >"$logs/$name.failed"
        return 1
    fi
    echo "configure $((SECONDS - start))s" >>"$logs/$name.times"
    start=$SECONDS
    if ! nice -n 19 cmake --build --preset "$name" --parallel "$jobs" >>"$logs/$name.build" 2>&1; then
        echo "build failed" >"$logs/$name.failed"
        return 1
    fi
    echo "build $((SECONDS - start))s" >>"$logs/$name.times"
    if [ "$name" = windows ]; then
        start=$SECONDS
        if ! prepare_wine >>"$logs/$name.build" 2>&1; then
            echo "wine prefix failed" >"$logs/$name.failed"
            return 1
        fi
        echo "prepare wine $((SECONDS - start))s" >>"$logs/$name.times"
    fi
}

# build_all NAME...: builds the presets in turn, marking each one done (built or failed).
build_all() {
    local name
    for name in "$@"; do
        build_preset "$name" || true
        touch "$logs/$name.done"
    done
}

# finish_build NAME: waits for a preset's build, shows its output; false when it failed.
finish_build() {
    local name=$1
    while [ ! -e "$logs/$name.done" ]; do sleep 1; done
    phase "$name" "configure and build"
    # The full log when it failed, its last lines otherwise.
    if [ -f "$logs/$name.failed" ]; then cat "$logs/$name.build"; else tail -n 3 "$logs/$name.build"; fi
    [ ! -f "$logs/$name.failed" ]
}

# test_preset NAME: runs the tests of a built preset; its summary line goes to $logs/NAME.summary,
# its counts to $logs/NAME.counts (passed, failed) and its time to $logs/NAME.times.
test_preset() {
    local name=$1 rc=0 line failed total start=$SECONDS
    phase "$name" test
    run_tests "$name" || rc=$?
    echo "test $((SECONDS - start))s" >>"$logs/$name.times"
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$name.ctest" | tail -n 1 || true)
    if [ -z "$line" ]; then
        if grep -q 'No tests were found' "$logs/$name.ctest"; then
            echo "no tests were found" >"$logs/$name.summary"
        else
            echo "ctest failed (exit $rc)" >"$logs/$name.summary"
        fi
        return 1
    fi
    echo "$line" >"$logs/$name.summary"
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    echo "$((total - failed)) $failed" >"$logs/$name.counts"
    [ "$rc" -eq 0 ] && [ "$failed" -eq 0 ]
}

# build_and_test NAME: waits for the preset's build, then runs its tests; false when either failed.
build_and_test() {
    finish_build "$1" || return 1
    test_preset "$1"
}

start=$SECONDS
phase all bootstrap
bash "$root/scripts/bootstrap.sh"
bootstrap_seconds=$((SECONDS - start))

# Two lanes of tests beside one chain of builds. The Linux presets' tests run one preset after
# another, each as soon as its build is done; the Windows tests, which spend most of their time
# waiting for wine, run in a lane of their own beside them, their output shown once they end. The
# Windows build therefore comes second, so that its tests overlap the most.
native=() windows_lane=0
for name in "${presets[@]}"; do
    if [ "$name" = windows ]; then windows_lane=1; else native+=("$name"); fi
    : >"$logs/$name.times"
done
build_order=("${native[@]:0:1}")
[ "$windows_lane" -eq 0 ] || build_order+=(windows)
build_order+=("${native[@]:1}")
build_all "${build_order[@]}" &
builds_pid=$!
if [ "$windows_lane" -eq 1 ]; then
    # The Windows tests yield a little to the Linux ones, whose audio clocks keep real time.
    (
        renice -n 5 -p "$BASHPID" >/dev/null
        build_and_test windows >"$logs/windows.lane" 2>&1 || echo 1 >"$logs/windows.status"
    ) &
    windows_pid=$!
fi
for name in "${native[@]}"; do
    build_and_test "$name" || status=1
done
if [ "$windows_lane" -eq 1 ]; then
    wait "$windows_pid" || true
    cat "$logs/windows.lane"
    [ ! -f "$logs/windows.status" ] || status=1
fi
wait "$builds_pid" || true

printf '\n==== summary\n'
printf 'bootstrap: %ds\n' "$bootstrap_seconds"
for name in "${presets[@]}"; do
    printf '%s: %s\n' "$name" "$(paste -sd, "$logs/$name.times" | sed 's/,/, /g')"
done
printf 'all: %ds\n\n' "$((SECONDS - start))"
passed_total=0 failed_total=0
for name in "${presets[@]}"; do
    summary=$(cat "$logs/$name.failed" 2>/dev/null || cat "$logs/$name.summary" 2>/dev/null || echo "not run")
    printf '%s: %s\n' "$name" "$summary"
    if [ -f "$logs/$name.counts" ]; then
        read -r passed failed <"$logs/$name.counts"
        passed_total=$((passed_total + passed))
        failed_total=$((failed_total + failed))
    fi
done
printf 'total: %d passed, %d failed\n' "$passed_total" "$failed_total"
exit "$status"
