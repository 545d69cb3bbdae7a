#!/usr/bin/env bash
# Builds VDM for Linux and runs it: the command-line tool's version and help; as root, the reference
# driver with two virtual devices added through vdm-service; then processing mode.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bin=$root/build/linux/bin
engine_library=tolvix.quorvane.cl.so
# The service keeps its state (configuration, devices) under this root instead of the machine's.
export VDM_SYSROOT=${VDM_SYSROOT:-$root/build/run/sysroot}
# On the PATH, so that the help text shows the program by its name.
export PATH=$bin:$PATH

step() {
    printf '\n==== %s\n' "$*"
}

build() {
    step "bootstrap"
    bash "$root/scripts/bootstrap.sh"
    step "build (preset linux)"
    cmake --preset linux >/dev/null
    cmake --build --preset linux --parallel "${VDM_JOBS:-$(nproc)}"
}

show_command_line() {
    step "vdm-service --version"
    vdm-service --version
    step "vdm-service --help"
    vdm-service --help
}

# Processing mode, verbose: it loads the processing engine library from beside the executable and
# logs its version (the supervisor that keeps it running comes next); without the library it stops
# at once with a FATAL line and exit code 1.
run_processing() {
    step "vdm-service -v (processing mode, VDM_SYSROOT=$VDM_SYSROOT)"
    mkdir -p "$VDM_SYSROOT"
    local rc=0
    vdm-service -v || rc=$?
    if [ "$rc" -eq 1 ] && [ ! -e "$bin/$engine_library" ]; then
        echo "run: expected at this stage: the processing engine library $engine_library is not built yet, so processing mode ends after loading fails."
        return 0
    fi
    return "$rc"
}

# The reference driver in a fresh system root, the driver package installed and two devices added
# with the tool, as a user would (the device commands read the INF file from the current folder).
run_devices() {
    step "vdm-vaudiod, vdm-service -D, -a, -a (VDM_SYSROOT=$VDM_SYSROOT)"
    if [ "$(id -u)" -ne 0 ]; then
        echo "run: skipped: changing the device tree needs root (run this script as root to see it)"
        return 0
    fi
    rm -rf "$VDM_SYSROOT"
    mkdir -p "$VDM_SYSROOT"
    local log=$root/build/run/vdm-vaudiod.log
    vdm-vaudiod >"$log" 2>&1 &
    local daemon=$!
    for _ in $(seq 100); do
        [ -S "$VDM_SYSROOT/run/vdm/vaudiod.sock" ] && break
        sleep 0.1
    done
    (cd "$bin" && vdm-service -D && vdm-service -a && vdm-service -a)
    sleep 1
    step "vdm-vaudiod list"
    vdm-vaudiod list
    kill -TERM "$daemon"
    wait "$daemon" || true
    echo "run: the driver's log is in $log"
}

build
show_command_line
run_devices
run_processing
