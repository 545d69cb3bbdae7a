#!/usr/bin/env bash
# Builds VDM for Linux and runs it: the command-line tool's version and help, then the processing
# service in the foreground (Ctrl+C stops it).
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

build
show_command_line
run_processing
