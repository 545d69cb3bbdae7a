#!/usr/bin/env python3
"""The Debian package, built and checked the way a user gets it.

  package_test.py build   --build-dir B --work W   cpack's .deb into W, lintian, the unpacked
                                                   layout, the desktop entry, the units
  package_test.py system  --work W                 the unpacked programs run the system in a
                                                   system root of their own: driver, device,
                                                   service (its event log in the journal), audio,
                                                   the start at boot
  package_test.py scripts --work W                 the maintainer scripts against a root of their
                                                   own (DPKG_ROOT): install, upgrade, remove keep
                                                   the data, purge deletes it

"build" makes W/vdm_*.deb and W/tree (the package unpacked) that the other two use. Nothing is
installed on this machine and no unit is started: the programs run from the unpacked tree, and
the scripts meet stand-ins for deb-systemd-helper, deb-systemd-invoke and systemctl that only
write down how they were called. Exit 77: skipped (the step needs root).
"""

import argparse
import glob
import math
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

PROGRAMS = "usr/lib/x86_64-linux-gnu/vdm"
COMMANDS = ["vdm-service", "vdm-manager", "vdm-reg", "vdm-vaudiod"]
UNITS = ["vdm-vaudiod.service", "vdm-svchost.service"]
SOURCE = "QUORVANE.CL.drv"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\TOLVIX QUORVANE.CL drv"
SKIP = 77


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def step(text):
    print(f"---- {text}", flush=True)


def run(arguments, **options):
    """Runs a program to its end; its output comes back as text."""
    result = subprocess.run(arguments, capture_output=True, text=True, **options)
    return result


def run_ok(arguments, ok_codes=(0,), **options):
    result = run(arguments, **options)
    check(result.returncode in ok_codes,
          f"{' '.join(map(str, arguments))} exited with {result.returncode}\n"
          f"stdout: {result.stdout}\nstderr: {result.stderr}")
    return result


def the_deb(work):
    debs = glob.glob(os.path.join(work, "vdm_*.deb"))
    check(len(debs) == 1, f"one vdm_*.deb in {work}, found {debs}")
    return debs[0]


# ---------------------------------------------------------------------------------------- build

def build(args):
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    step("cpack: the .deb")
    started = time.monotonic()
    run_ok([args.cpack, "-G", "DEB", "-B", work], cwd=args.build_dir)
    print(f"cpack took {time.monotonic() - started:.1f} s")
    deb = the_deb(work)
    fields = run_ok(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends"]).stdout
    print(fields)
    check("Package: vdm\n" in fields, "the package is named vdm")
    check(f"Version: {args.version}\n" in fields, f"the package has the project's version {args.version}")
    # shlibdeps found the libraries the programs link.
    for library in ["libc6", "libssl3", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1"]:
        check(library in fields, f"Depends names {library}")

    if shutil.which("lintian"):
        step("lintian: no error, no warning (the overrides say why for those accepted)")
        started = time.monotonic()
        result = run(["lintian", "--tag-display-limit", "0", "--fail-on", "error,warning", deb])
        print(result.stdout + result.stderr)
        print(f"lintian took {time.monotonic() - started:.1f} s")
        check(result.returncode == 0, f"lintian exited with {result.returncode}")
    else:
        print("lintian is not installed (scripts/bootstrap.sh installs it): not run")

    step("the unpacked layout")
    tree = os.path.join(work, "tree")
    run_ok(["dpkg-deb", "-x", deb, tree])
    for name in ["vdm-service", "vdm-svchost", "vdm-vaudiod", "vdm-manager", "vdm-reg"]:
        path = os.path.join(tree, PROGRAMS, name)
        check(os.access(path, os.X_OK), f"{path} is an executable")
    for name in ["tolvix.quorvane.cl.so", "tolvix.tessel.so", "VirtualAudioQuorvane.inf"]:
        check(os.path.isfile(os.path.join(tree, PROGRAMS, name)), f"{name} beside the programs")
    for command in COMMANDS:
        link = os.path.join(tree, "usr/bin", command)
        check(os.path.islink(link) and not os.readlink(link).startswith("/"), f"{link} is a relative link")
        check(os.path.realpath(link) == os.path.realpath(os.path.join(tree, PROGRAMS, command)),
              f"{link} leads to the program")
    for size in [16, 24, 32, 48, 64, 128, 256]:
        icon = os.path.join(tree, f"usr/share/icons/hicolor/{size}x{size}/apps/vdm-manager.png")
        with open(icon, "rb") as file:
            header = file.read(24)
        check(header[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", header[16:24]) == (size, size),
              f"{icon} is a {size}x{size} PNG")

    desktop = os.path.join(tree, "usr/share/applications/vdm-manager.desktop")
    with open(desktop) as file:
        entry = file.read()
    check("\nExec=vdm-manager\n" in entry and "\nIcon=vdm-manager\n" in entry,
          "the desktop entry runs vdm-manager with its icon")
    if shutil.which("desktop-file-validate"):
        step("desktop-file-validate")
        result = run(["desktop-file-validate", desktop])
        check(result.returncode == 0 and not (result.stdout + result.stderr).strip(),
              f"desktop-file-validate: {result.stdout}{result.stderr}")

    step("systemd-analyze verify (the units with their programs' paths moved into the unpacked tree)")
    units = os.path.join(work, "units")
    os.makedirs(units)
    for unit in UNITS:
        with open(os.path.join(tree, "lib/systemd/system", unit)) as file:
            text = file.read()
        check(f"ExecStart=/{PROGRAMS}/" in text, f"{unit} starts a program of the package")
        with open(os.path.join(units, unit), "w") as file:
            file.write(text.replace(f"=/{PROGRAMS}/", f"={tree}/{PROGRAMS}/"))
    result = run(["systemd-analyze", "verify", "--man=no"] + [os.path.join(units, unit) for unit in UNITS])
    check(result.returncode == 0 and not (result.stdout + result.stderr).strip(),
          f"systemd-analyze verify ({result.returncode}): {result.stdout}{result.stderr}")
    with open(os.path.join(units, "vdm-svchost.service")) as file:
        text = file.read()
    check(f"ExecStart={tree}/{PROGRAMS}/vdm-svchost --start-auto\n" in text,
          "the boot unit runs vdm-svchost --start-auto")
    check("After=vdm-vaudiod.service" in text and "Wants=vdm-vaudiod.service" in text,
          "the boot unit comes after the driver")
    return 0


# --------------------------------------------------------------------------------------- system

class Journal:
    """A datagram socket where the journal's would be, collecting the entries sent to it."""

    def __init__(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(path)
        os.chmod(path, 0o666)
        self.entries = []
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self._receive, daemon=True)
        self.thread.start()

    @staticmethod
    def parse(data):
        fields = {}
        at = 0
        while at < len(data):
            end = min(i for i in (data.find(b"=", at), data.find(b"\n", at)) if i >= 0)
            name = data[at:end].decode()
            if data[end:end + 1] == b"=":
                line_end = data.index(b"\n", end)
                fields[name] = data[end + 1:line_end].decode()
                at = line_end + 1
            else:
                (size,) = struct.unpack("<Q", data[end + 1:end + 9])
                fields[name] = data[end + 9:end + 9 + size].decode()
                at = end + 9 + size + 1
        return fields

    def _receive(self):
        while not self.stopping:
            ready, _, _ = select.select([self.socket], [], [], 0.2)
            if ready:
                entry = self.parse(self.socket.recv(1 << 20))
                with self.lock:
                    self.entries.append(entry)

    def messages(self):
        with self.lock:
            return [entry for entry in self.entries if entry.get("SYSLOG_IDENTIFIER") == SOURCE]

    def close(self):
        self.stopping = True
        self.thread.join()
        self.socket.close()


def wait_for(condition, what, seconds=30):
    """Polls `condition` until it holds; a safety limit only, no timing is asserted."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise Failure(f"waited in vain for {what}")


def tone(seconds):
    count = int(48000 * seconds)
    return struct.pack(f"<{count}f", *(math.sin(2 * math.pi * 997 * i / 48000) for i in range(count)))


def play_and_record(endpoint, seconds):
    """Plays a full-scale tone into the device and records the same length from it."""
    want = int(48000 * seconds) * 4
    recorded = bytearray()
    reader = os.open(os.path.join(endpoint, "recording"), os.O_RDONLY | os.O_NONBLOCK)
    errors = []

    def play():
        try:
            with open(os.path.join(endpoint, "playback"), "wb") as player:
                player.write(tone(seconds))
        except OSError as error:
            errors.append(error)

    player = threading.Thread(target=play, daemon=True)
    player.start()
    deadline = time.monotonic() + seconds + 30
    try:
        while len(recorded) < want and time.monotonic() < deadline:
            ready, _, _ = select.select([reader], [], [], 0.5)
            if ready:
                chunk = os.read(reader, want - len(recorded))
                recorded.extend(chunk)
    finally:
        os.close(reader)
    player.join(30)
    check(not errors, f"playing into the device: {errors}")
    check(len(recorded) == want, f"recorded {len(recorded)} of {want} bytes")
    samples = struct.unpack(f"<{len(recorded) // 4}f", bytes(recorded))
    return max(abs(sample) for sample in samples[48000 // 2:])


def system(args):
    if os.geteuid() != 0:
        print("SKIP: the driver and the service need root")
        return SKIP
    tree = os.path.join(args.work, "tree")
    check(os.path.isdir(tree), f"{tree}: run the build step first")
    bin_folder = os.path.join(tree, "usr/bin")
    root = tempfile.mkdtemp(prefix="vdm-package-root-")
    os.chmod(root, 0o755)
    elsewhere = os.path.join(root, "home", "elsewhere")  # no INF file here
    os.makedirs(elsewhere)
    environment = dict(os.environ, VDM_SYSROOT=root)
    journal = Journal(os.path.join(root, "run/systemd/journal/socket"))
    daemon = None
    installed = False

    def command(name, *arguments, ok_codes=(0,)):
        return run_ok([os.path.join(bin_folder, name), *arguments], ok_codes=ok_codes, cwd=elsewhere,
                      env=environment)

    try:
        step("vdm-vaudiod from the package (its link in usr/bin)")
        daemon_log = open(os.path.join(root, "vdm-vaudiod.log"), "w")
        daemon = subprocess.Popen([os.path.join(bin_folder, "vdm-vaudiod")], cwd=elsewhere, env=environment,
                                  stdout=daemon_log, stderr=subprocess.STDOUT)
        wait_for(lambda: os.path.exists(os.path.join(root, "run/vdm/vaudiod.sock")), "the driver's socket")

        step("vdm-service -D and -a from a folder without the INF file")
        command("vdm-service", "-D")
        stored = os.path.join(root, "var/lib/vdm/driverstore/VirtualAudioQuorvane/VirtualAudioQuorvane.inf")
        check(os.path.isfile(stored), "the driver package is in the store")
        device = command("vdm-service", "-a").stdout.strip()
        check(device == "ROOT#MEDIA#0000", f"the first device's key name, got {device!r}")
        endpoint = os.path.join(root, "run/vdm/endpoints", device)
        wait_for(lambda: os.path.exists(os.path.join(endpoint, "playback")), "the device's endpoints")

        step("vdm-service -I -v -e: the service from the package, its event log in the journal")
        installed = True
        result = command("vdm-service", "-I", "-v", "-e")
        check("Service Operation Successful" in result.stdout, f"install: {result.stdout}{result.stderr}")
        image = command("vdm-reg", "query", SERVICE_KEY, "/v", "ImagePath").stdout
        check(f"{tree}/{PROGRAMS}/vdm-service" in image, f"the service runs the package's program: {image}")

        def instances_added():
            return sum("Instance added" in entry.get("MESSAGE", "") for entry in journal.messages())

        wait_for(lambda: instances_added() >= 1, f"'Instance added' from {SOURCE} in the journal")
        entries = journal.messages()
        check(all(entry.get("PRIORITY") in {"2", "3", "4", "5", "6", "7"} for entry in entries),
              f"every entry has a priority: {entries[:3]}")
        check(all(not entry.get("MESSAGE", "").endswith("\n") for entry in entries),
              "the entries' messages end without a line feed")
        print(f"{len(entries)} journal entries from {SOURCE}, e.g. {entries[0].get('MESSAGE')!r}")

        step("a tone through the device and its engine")
        peak = play_and_record(endpoint, 2)
        print(f"recorded peak {peak:.3f}")
        check(0.1 < peak <= 1.0, f"the processed tone comes back (peak {peak})")

        step("vdm-manager --browser from the package: the engine beside it, its pages")
        manager_home = os.path.join(root, "home", "manager")
        for folder in ["run", "tmp"]:
            os.makedirs(os.path.join(manager_home, folder), mode=0o700)
        manager_environment = dict(environment, XDG_RUNTIME_DIR=os.path.join(manager_home, "run"),
                                   TMPDIR=os.path.join(manager_home, "tmp"))
        for name in ["DISPLAY", "WAYLAND_DISPLAY"]:
            manager_environment.pop(name, None)
        manager_out = os.path.join(manager_home, "out")
        manager_err = os.path.join(manager_home, "err")
        with open(manager_out, "w") as out, open(manager_err, "w") as err:
            manager = subprocess.Popen([os.path.join(bin_folder, "vdm-manager"), "--browser", "-v"], cwd=elsewhere,
                                       env=manager_environment, stdout=out, stderr=err)
        try:
            def text(path):
                with open(path) as file:
                    return file.read()

            wait_for(lambda: "#token=" in text(manager_out) or manager.poll() is not None, "the manager's address")
            check(manager.poll() is None, f"the manager runs: {text(manager_err)}")
            check("Loaded process Quorvane.CL" in text(manager_err),
                  f"the manager's catalogue finds the engine beside it: {text(manager_err)}")
            address = text(manager_out).split("#token=")[0]
            with urllib.request.urlopen(address) as page:
                check(page.status == 200 and b"<html" in page.read().lower(), "the manager serves its page")
        finally:
            manager.send_signal(signal.SIGTERM)
            check(manager.wait(30) == 0, "the manager ends with 0 on SIGTERM")

        step("vdm-service -K, then vdm-svchost --start-auto as the boot unit runs it")
        result = command("vdm-service", "-K")
        check("Service Operation Successful" in result.stdout, f"stop: {result.stdout}{result.stderr}")
        before = instances_added()
        run_ok([os.path.join(tree, PROGRAMS, "vdm-svchost"), "--start-auto"], cwd="/", env=environment)
        wait_for(lambda: instances_added() > before, "the automatic service started again")

        step("vdm-service -U -e")
        result = command("vdm-service", "-U", "-e")
        check("Service Operation Successful" in result.stdout, f"uninstall: {result.stdout}{result.stderr}")
        installed = False
    finally:
        if installed:
            run([os.path.join(bin_folder, "vdm-service"), "-U", "-e"], cwd=elsewhere, env=environment)
        if daemon is not None:
            daemon.send_signal(signal.SIGTERM)
            try:
                check(daemon.wait(30) == 0, "vdm-vaudiod ends with 0 on SIGTERM")
            finally:
                if daemon.poll() is None:
                    daemon.kill()
                    daemon.wait()
        journal.close()
        shutil.rmtree(root, ignore_errors=True)
    return 0


# -------------------------------------------------------------------------------------- scripts

STAND_IN = """#!/bin/sh
echo "$(basename "$0") $*" >> "{log}"
# was-enabled: true, as for a unit the system has never seen.
exit 0
"""


def scripts(args):
    if os.geteuid() != 0:
        print("SKIP: postinst installs the driver package, which needs root")
        return SKIP
    deb = the_deb(args.work)
    work = tempfile.mkdtemp(prefix="vdm-package-scripts-")
    try:
        dpkg_root = os.path.join(work, "root")
        control = os.path.join(work, "control")
        stand_ins = os.path.join(work, "bin")
        calls = os.path.join(work, "calls.log")
        run_ok(["dpkg-deb", "-x", deb, dpkg_root])
        run_ok(["dpkg-deb", "-e", deb, control])
        os.makedirs(stand_ins)
        for name in ["deb-systemd-helper", "deb-systemd-invoke", "systemctl"]:
            path = os.path.join(stand_ins, name)
            with open(path, "w") as file:
                file.write(STAND_IN.format(log=calls))
            os.chmod(path, 0o755)
        environment = {key: value for key, value in os.environ.items() if key != "VDM_SYSROOT"}
        environment.update(DPKG_ROOT=dpkg_root, PATH=stand_ins + os.pathsep + os.environ["PATH"])

        def script(name, *arguments):
            open(calls, "w").close()
            result = run_ok([os.path.join(control, name), *arguments], env=environment, cwd=work)
            with open(calls) as file:
                return result, file.read().splitlines()

        step("postinst configure (a fresh install)")
        _, called = script("postinst", "configure", "")
        check(os.path.isfile(os.path.join(dpkg_root, "var/lib/vdm/driverstore/VirtualAudioQuorvane/version")),
              "postinst installs the driver package into the store")
        for unit in UNITS:
            check(f"deb-systemd-helper enable {unit}" in called, f"postinst enables {unit}: {called}")
        check(not any(call.startswith(("deb-systemd-invoke", "systemctl")) for call in called),
              f"no unit is started under DPKG_ROOT: {called}")

        # What the system keeps: the configuration store (a device's record and the service's),
        # the key setting, an engine's instance folder, the logs and the running state; beside
        # them what is not the package's.
        reg = os.path.join(dpkg_root, "usr/bin/vdm-reg")
        reg_environment = dict(environment, VDM_SYSROOT=dpkg_root)
        run_ok([reg, "add", r"HKLM\SOFTWARE\TOLVIX\QUORVANE.CL.drv\instances\ROOT#MEDIA#0000", "/v", "Name",
                "/d", "Studio A", "/f"], env=reg_environment)
        data = {
            "var/lib/vdm/secret-key": "key",
            "var/lib/TOLVIX/QUORVANE.CL.drv/ROOT#MEDIA#0000/auth.json": "{}",
            "var/log/vdm/services/tolvix quorvane.cl drv.log": "log",
            "run/vdm/services/state": "state",
        }
        others = {
            "var/lib/other/keep": "not ours",
            "var/lib/TOLVIX/Other product/keep": "the maker's other product",
            "home/someone/.config/TOLVIX/QUORVANE.CL VDM/QUORVANE.CL VDM.json": "{}",
        }
        for path, text in {**data, **others}.items():
            os.makedirs(os.path.dirname(os.path.join(dpkg_root, path)), exist_ok=True)
            with open(os.path.join(dpkg_root, path), "w") as file:
                file.write(text)

        def studio_a_named():
            result = run([reg, "query", r"HKLM\SOFTWARE\TOLVIX\QUORVANE.CL.drv\instances\ROOT#MEDIA#0000", "/v",
                          "Name"], env=reg_environment)
            return result.returncode == 0 and "Studio A" in result.stdout

        def kept(what):
            check(studio_a_named(), f"{what}: the device's record is kept")
            for path in list(data) + list(others):
                check(os.path.isfile(os.path.join(dpkg_root, path)), f"{what}: {path} is kept")
            check(os.path.isfile(os.path.join(dpkg_root, "var/lib/vdm/driverstore/VirtualAudioQuorvane/version")),
                  f"{what}: the driver store is kept")

        step("upgrade: prerm upgrade, postinst configure <old version>")
        script("prerm", "upgrade", args.version)
        _, called = script("postinst", "configure", args.version)
        kept("upgrade")
        for unit in UNITS:
            check(f"deb-systemd-helper --quiet was-enabled {unit}" in called,
                  f"an upgrade keeps the administrator's choice of {unit}: {called}")

        step("remove: prerm remove, postrm remove")
        script("prerm", "remove")
        _, called = script("postrm", "remove")
        kept("remove")
        for unit in UNITS:
            check(f"deb-systemd-helper mask {unit}" in called, f"postrm remove masks {unit}: {called}")

        step("purge: postrm purge")
        _, called = script("postrm", "purge")
        for unit in UNITS:
            check(f"deb-systemd-helper purge {unit}" in called, f"postrm purge forgets {unit}: {called}")
        for path in ["var/lib/vdm", "var/lib/TOLVIX/QUORVANE.CL.drv", "var/log/vdm", "run/vdm"]:
            check(not os.path.exists(os.path.join(dpkg_root, path)), f"purge: {path} is gone")
        check(not studio_a_named(), "purge: the configuration store is gone")
        for path in others:
            check(os.path.isfile(os.path.join(dpkg_root, path)), f"purge: {path} is not the package's and stays")
        check(os.path.isfile(os.path.join(dpkg_root, PROGRAMS, "vdm-service")),
              "the scripts leave the package's own files to dpkg")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["build", "system", "scripts"])
    parser.add_argument("--work", required=True)
    parser.add_argument("--build-dir")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    try:
        return {"build": build, "system": system, "scripts": scripts}[args.mode](args)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
