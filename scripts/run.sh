#!/usr/bin/env bash
# Builds VDM for Linux and runs it: the command-line tool's version and help, then (as root) the
# whole service side: the reference driver with two devices, vdm-service processing them with the
# reference engine, a tone through one of them, and vdm-manager serving its pages to a local browser
# with the engines behind its device proxy, until Ctrl+C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bin=$root/build/linux/bin
engine_library=tolvix.quorvane.cl.so
# The service keeps its state (configuration, devices) under this root instead of the machine's.
export VDM_SYSROOT=${VDM_SYSROOT:-$root/build/run/sysroot}
# On the PATH, so that the help text shows the program by its name.
export PATH=$bin:$PATH
# The engines' web pages: port_base + 1, port_base + 2.
port_base=${VDM_RUN_PORT_BASE:-8080}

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

# A tone file of raw 32-bit float samples at 48 kHz: `seconds` of a full-scale 997 Hz sine.
write_tone() {
    python3 - "$1" "$2" <<'PY'
import math, struct, sys
path, seconds = sys.argv[1], float(sys.argv[2])
count = int(48000 * seconds)
with open(path, "wb") as out:
    out.write(struct.pack("<%df" % count, *(math.sin(2 * math.pi * 997 * i / 48000) for i in range(count))))
PY
}

# The peak of a raw float file after its first `skip` seconds, in dBFS.
peak_db() {
    python3 - "$1" "${2:-0}" <<'PY'
import math, struct, sys
data = open(sys.argv[1], "rb").read()
samples = struct.unpack("<%df" % (len(data) // 4), data[: len(data) // 4 * 4])[int(48000 * float(sys.argv[2])):]
peak = max((abs(s) for s in samples), default=0.0)
print("%.3f (%.1f dBFS)" % (peak, 20 * math.log10(peak) if peak > 0 else float("-inf")))
PY
}

wait_for_line() {  # FILE TEXT COUNT
    for _ in $(seq 200); do
        [ "$(grep -c -- "$2" "$1" 2>/dev/null || true)" -ge "$3" ] && return 0
        sleep 0.1
    done
    echo "run: '$2' did not appear in $1" >&2
    return 1
}

stop_all() {
    [ -n "${manager_pid:-}" ] && kill -TERM "$manager_pid" 2>/dev/null && wait "$manager_pid" 2>/dev/null
    [ -n "${service_pid:-}" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    [ -n "${daemon_pid:-}" ] && kill -TERM "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
    manager_pid="" service_pid="" daemon_pid=""
}

# The whole service side in a fresh system root: the reference driver installed and running, two
# devices added and named, vdm-service processing them, and a tone played into the first device
# and recorded, processed, from it.
run_service_side() {
    step "the service side (VDM_SYSROOT=$VDM_SYSROOT)"
    if [ "$(id -u)" -ne 0 ]; then
        echo "run: skipped: installing the driver and adding devices needs root (run this script as root)"
        return 0
    fi
    local run=$root/build/run
    rm -rf "$VDM_SYSROOT"
    mkdir -p "$VDM_SYSROOT" "$run"
    trap stop_all EXIT
    trap 'echo; stop_all; exit 0' INT TERM

    step "vdm-vaudiod (the reference driver; log: $run/vdm-vaudiod.log)"
    vdm-vaudiod >"$run/vdm-vaudiod.log" 2>&1 &
    daemon_pid=$!
    for _ in $(seq 100); do
        [ -S "$VDM_SYSROOT/run/vdm/vaudiod.sock" ] && break
        sleep 0.1
    done

    step "vdm-service -D, -a, -a (the device commands read the INF file from the current folder)"
    local first second
    (cd "$bin" && vdm-service -D)
    first=$(cd "$bin" && vdm-service -a)
    second=$(cd "$bin" && vdm-service -a)
    echo "added $first and $second"

    step "naming them and giving their engines a web port"
    local instances='HKLM\SOFTWARE\TOLVIX\QUORVANE.CL.drv\instances'
    vdm-reg add "$instances\\$first" /v Name /d "Studio A" /f
    vdm-reg add "$instances\\$first" /v HttpPort /t REG_DWORD /d "$((port_base + 1))" /f
    vdm-reg add "$instances\\$second" /v Name /d "Studio B" /f
    vdm-reg add "$instances\\$second" /v HttpPort /t REG_DWORD /d "$((port_base + 2))" /f

    step "vdm-service -v (processing mode; log: $run/vdm-service.log)"
    vdm-service -v >"$run/vdm-service.log" 2>&1 &
    service_pid=$!
    wait_for_line "$run/vdm-service.log" "Instance added: " 2
    sleep 1
    step "vdm-vaudiod list"
    vdm-vaudiod list

    step "a full-scale tone played into Studio A and recorded from it"
    local endpoint
    endpoint=$(ls -d "$VDM_SYSROOT"/run/vdm/endpoints/* | head -n 1)
    write_tone "$run/tone.f32" 4
    head -c $((48000 * 4 * 4)) "$endpoint/recording" >"$run/recorded.f32" &
    local recorder=$!
    cat "$run/tone.f32" >"$endpoint/playback"
    wait "$recorder"
    echo "played:   peak $(peak_db "$run/tone.f32")"
    echo "recorded: peak $(peak_db "$run/recorded.f32" 1) — the engine's limiter holds it under its ceiling"

    step "vdm-manager --browser (the manager's pages for a local browser; log: $run/vdm-manager.log)"
    vdm-manager --browser >"$run/vdm-manager.out" 2>"$run/vdm-manager.log" &
    manager_pid=$!
    wait_for_line "$run/vdm-manager.out" "#token=" 1
    local address manager
    address=$(grep -m 1 -- "#token=" "$run/vdm-manager.out")
    manager=${address%%/#*}
    # "#" starts an address's fragment: in a path it is written %23.
    local proxied="$manager/dev/${first//\#/%23}/"
    echo "Studio A's engine page through the manager's proxy: $proxied answers" \
        "$(python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).status)' "$proxied")"

    step "running"
    echo "The manager's pages:    $address"
    echo "                        (the token in the address is this run's key to the manager; it is also in"
    echo "                        the file tolvixquorvanecldrvbrowser.token of your runtime folder, readable by you only)"
    echo "Studio A's engine page: http://127.0.0.1:$((port_base + 1))/"
    echo "Studio B's engine page: http://127.0.0.1:$((port_base + 2))/"
    echo "Play into a device:     sox music.wav -t f32 -r 48000 -c 1 $endpoint/playback"
    if [ -t 0 ]; then
        echo "Press Ctrl+C to stop the manager, the service and the driver."
        wait "$service_pid"
    else
        stop_all
        echo "run: stopped (not on a terminal); the logs are in $run"
    fi
}

build
show_command_line
run_service_side
