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

declare -A summary timings
status=0
passed_total=0
failed_total=0

phase() {
    printf '\n==== %s: %s\n' "$1" "$2"
}

# timed NAME PHASE COMMAND...: runs one phase of a preset and notes how long it took.
timed() {
    local name=$1 what=$2 start=$SECONDS rc=0
    shift 2
    phase "$name" "$what"
    "$@" || rc=$?
    timings[$name]+="$what $((SECONDS - start))s, "
    return "$rc"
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
# times in $logs/NAME.times; runs in the background while the previous preset's tests run, so
# the compiler yields to them (nice) and the tests keep their timing.
build_preset() {
    local name=$1 start
    : >"$logs/$name.times"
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

# finish_build NAME: waits for a preset's background build, shows its output; false when it failed.
finish_build() {
    local name=$1
    wait "${build_pid[$name]}" || true
    phase "$name" "configure and build"
    # The full log when it failed, its last lines otherwise.
    if [ -f "$logs/$name.failed" ]; then cat "$logs/$name.build"; else tail -n 3 "$logs/$name.build"; fi
    while read -r what; do timings[$name]+="$what, "; done <"$logs/$name.times"
    if [ -f "$logs/$name.failed" ]; then
        summary[$name]=$(cat "$logs/$name.failed")
        return 1
    fi
}

# test_preset NAME: runs the tests of a built preset; records its summary line.
test_preset() {
    local name=$1 rc=0 line failed total
    timed "$name" test run_tests "$name" || rc=$?
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$name.ctest" | tail -n 1 || true)
    if [ -z "$line" ]; then
        if grep -q 'No tests were found' "$logs/$name.ctest"; then
            summary[$name]="no tests were found"
        else
            summary[$name]="ctest failed (exit $rc)"
        fi
        return 1
    fi
    summary[$name]=$line
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed_total=$((passed_total + total - failed))
    failed_total=$((failed_total + failed))
    [ "$rc" -eq 0 ] && [ "$failed" -eq 0 ]
}

start=$SECONDS
phase all bootstrap
bash "$root/scripts/bootstrap.sh"
bootstrap_seconds=$((SECONDS - start))

# Each preset's build overlaps the previous preset's tests, which mostly wait for processes,
# sockets and audio clocks: on two cores that saves most of a build per preset.
declare -A build_pid
for name in "${presets[@]}"; do timings[$name]=""; done
build_preset "${presets[0]}" &
build_pid[${presets[0]}]=$!
for index in "${!presets[@]}"; do
    name=${presets[$index]}
    built=1
    finish_build "$name" || built=0
    next=${presets[$((index + 1))]:-}
    if [ -n "$next" ]; then
        build_preset "$next" &
        build_pid[$next]=$!
    fi
    if [ "$built" -eq 1 ]; then
        test_preset "$name" || status=1
    else
        status=1
    fi
done

printf '\n==== summary\n'
printf 'bootstrap: %ds\n' "$bootstrap_seconds"
for name in "${presets[@]}"; do
    printf '%s: %s\n' "$name" "${timings[$name]%, }"
done
printf 'all: %ds\n\n' "$((SECONDS - start))"
for name in "${presets[@]}"; do
    printf '%s: %s\n' "$name" "${summary[$name]:-not run}"
done
printf 'total: %d passed, %d failed\n' "$passed_total" "$failed_total"
exit "$status"
