#!/usr/bin/env bash
# Installs every Debian package that building and testing VDM needs. Safe to run again: it asks
# dpkg which packages are missing and installs only those, so it takes a moment when all are there.
set -euo pipefail

packages=(
    # native build
    build-essential g++ cmake ninja-build pkg-config git
    # a compiler cache that keeps the objects of earlier builds on this machine
    ccache
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # libraries: spdlog (the logging benchmark's baseline), OpenSSL's libcrypto (AES-256-CBC in the
    # Linux stand-ins), nlohmann-json (the reference engine)
    libspdlog-dev libssl-dev nlohmann-json3-dev
    # Windows cross build (POSIX threads flavour) and wine to run its tests: wine64 runs 64-bit
    # programs on its own (no 32-bit wine needed), wine adds the usual commands (wineboot,
    # wineserver), and wine's CNG (AES for the Windows layer) loads GnuTLS at run time
    g++-mingw-w64-x86-64-posix wine64 wine libgnutls30
    # process tools used by the tests (ps, pgrep)
    procps
    # flock (scripts/wine-run), setarch (scripts/test.sh), setpriv (tests that run as another user)
    util-linux
    # Boost.Asio and Beast (header-only): the reference engine's web server and its tests' client
    libboost1.81-dev
    # CLI11 (header-only): the manager's options
    libcli11-dev
    # the browser test drives Debian's chromium through playwright-core
    chromium
    # the run script makes its test tone and measures the recording with a few lines of Python
    python3
    # the Debian package's test: lintian checks the .deb, systemd-analyze its units,
    # desktop-file-validate the manager's desktop entry (dpkg-shlibdeps comes with build-essential)
    lintian systemd desktop-file-utils
    # the manager's proxy bench measures its page requests against nginx proxying the same engine
    # (started by the bench as a child with a configuration of its own; the system's service unused)
    nginx-light
    # the manager's desktop window (WebKitGTK 4.1, GTK 3) and tray item (Ayatana AppIndicator)
    libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
    # its test: a display, a session bus, a window manager, and X tools to find, close and shoot
    # the window (xdotool, xwd from x11-apps, xprop from x11-utils), gdbus to work the tray item's menu
    xvfb dbus-daemon libglib2.0-bin openbox xdotool x11-apps x11-utils
    # the reference driver publishes its devices in PipeWire (libpipewire-0.3); its test and bench
    # run a private PipeWire daemon and WirePlumber and play and record with pw-cat (pw-dump,
    # pw-cli and pw-loopback from pipewire-bin)
    libpipewire-0.3-dev pipewire pipewire-bin wireplumber
)
# Node.js and npm for the browser test: Debian's (Node.js 18) on a machine that has none. A machine
# with a Node.js of its own keeps it: Debian's npm package would conflict with it.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
fi

missing=()
installed=" $(dpkg-query -W -f='${db:Status-Status}:${Package} ' "${packages[@]}" 2>/dev/null || true) "
for package in "${packages[@]}"; do
    [[ $installed == *" installed:$package "* ]] || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "bootstrap: all ${#packages[@]} packages are installed"
else
    echo "bootstrap: installing ${missing[*]}"
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "bootstrap: need root or sudo to install packages" >&2; exit 1; }
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# The browser test's node modules, exactly as its lock file says; again only when the lock file
# changed since the last install.
browser=$(cd "$(dirname "$0")/.." && pwd)/tests/browser
if command -v npm >/dev/null &&
    { [ ! -f "$browser/node_modules/.package-lock.json" ] ||
        [ "$browser/package-lock.json" -nt "$browser/node_modules/.package-lock.json" ]; }; then
    echo "bootstrap: npm ci in tests/browser"
    npm ci --prefix "$browser" --no-audit --no-fund
fi

# The pages' third-party scripts (built into the manager), the same way.
web=$(cd "$(dirname "$0")/.." && pwd)/web
if command -v npm >/dev/null &&
    { [ ! -f "$web/node_modules/.package-lock.json" ] ||
        [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; }; then
    echo "bootstrap: npm ci in web"
    npm ci --prefix "$web" --no-audit --no-fund
fi

# The browser-window kit the Windows build puts beside the manager (a prebuilt DLL from npm, pinned
# by its lock file; nothing of the package runs here), the same way.
kit=$(cd "$(dirname "$0")/.." && pwd)/vdm/webview/kit
if command -v npm >/dev/null &&
    { [ ! -f "$kit/node_modules/.package-lock.json" ] ||
        [ "$kit/package-lock.json" -nt "$kit/node_modules/.package-lock.json" ]; }; then
    echo "bootstrap: npm ci in vdm/webview/kit"
    npm ci --prefix "$kit" --no-audit --no-fund --ignore-scripts
fi
