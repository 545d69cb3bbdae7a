// The whole system as a user runs it, for browser tests and benches of the manager's page: in a
// fresh system root of its own (VDM_SYSROOT, removed at the end), the reference driver
// `vdm-vaudiod`, the driver package, the service installed and started under the service stand-in,
// devices added by `vdm-service -a` and set up in the store with `vdm-reg`, and `vdm-manager
// --browser` (as root or as another user), its address line read. Everything started here is
// stopped by close(), also when a scenario fails half-way.
//
// Root only: requirements() exits 77 (skipped) when not root, or when chromium or the node modules
// are missing. One System per scenario; a node process may hold several at once.
import { spawn, spawnSync } from "node:child_process";
import {
  chmodSync, chownSync, constants as fsConstants, existsSync, mkdirSync, mkdtempSync, openSync,
  readFileSync, rmSync, writeFileSync,
} from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";

import { findChromium, skip } from "./chromium.mjs";

export const INSTANCES = "HKLM\\SOFTWARE\\TOLVIX\\QUORVANE.CL.drv\\instances";
export const GLOBAL_PARAMETERS = "HKLM\\SOFTWARE\\TOLVIX\\QUORVANE.CL.drv\\parameters";
export const USER_PARAMETERS = "HKCU\\SOFTWARE\\TOLVIX\\QUORVANE.CL.drv\\parameters";
// The ordinary user a manager in normal mode runs as.
export const NOBODY = { name: "nobody", uid: 65534, gid: 65534 };

const SERVICE_LOG = join("var", "log", "vdm", "services", "tolvix quorvane.cl drv.log");
const SERVICE_RUN = join("run", "vdm", "services", "tolvix quorvane.cl drv");

// Set when the run is being stopped: nothing new is started after it.
let stopping = false;
export function stopStartingProcesses() { stopping = true; }
function refuseWhenStopping(program) {
  if (stopping) throw new Error(`not starting ${program}: the run is being stopped`);
}

// What every test and bench of the page needs; skips the run (exit 77) without it. Returns the
// playwright chromium launcher, the browser's path and the programs' folder.
export async function requirements(usage) {
  const bin = process.argv[2];
  if (!bin || !existsSync(join(bin, "vdm-manager"))) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  if (!process.getuid || process.getuid() !== 0) {
    skip("the reference driver, the service and the device commands run as root");
  }
  const { chromium, chromiumPath } = await findChromium();
  return { chromium, chromiumPath, bin: resolve(bin) };
}

export async function launchBrowser(chromium, chromiumPath) {
  // As root chromium refuses its own sandbox.
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox"] });
}

// Where screenshots go: VDM_TEST_ARTEFACTS, or test-artefacts/pages in the build folder.
export function artefactsFolder(bin) {
  const folder = process.env.VDM_TEST_ARTEFACTS || join(dirname(bin), "test-artefacts", "pages");
  mkdirSync(folder, { recursive: true });
  return folder;
}

// Polls `probe` (sync or async) until it returns a truthy value, which it returns; a probe that
// throws counts as not yet. Fails with `what`, the last value or error, after `timeout`.
export async function poll(what, probe, { timeout = 20000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) {
      const detail = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeout} ms waiting for ${what} (last: ${detail})`);
    }
    await new Promise((done) => setTimeout(done, interval));
  }
}

// A child process whose standard output and error are kept for the report.
class Child {
  constructor(name, program, args, options) {
    refuseWhenStopping(program);
    this.name = name;
    this.out = "";
    this.err = "";
    this.process = spawn(program, args, { ...options, stdio: ["ignore", "pipe", "pipe"] });
    this.process.stdout.on("data", (data) => { this.out += data; });
    this.process.stderr.on("data", (data) => { this.err += data; });
    this.exited = new Promise((done) => {
      this.process.once("exit", (code, signal) => done(code ?? 128 + (signal ? 15 : 0)));
      this.process.once("error", (error) => { this.err += `\n${error.message}`; done(-1); });
    });
  }

  get running() { return this.process.exitCode === null && this.process.signalCode === null; }

  // Waits until its output holds `text`; fails when it ends first.
  async waitFor(text, timeout = 20000) {
    return poll(`"${text}" from ${this.name}`, () => {
      if ((this.out + this.err).includes(text)) return true;
      if (!this.running) throw new Error(`${this.name} ended:\n${this.err}`);
      return false;
    }, { timeout });
  }

  // SIGTERM, then SIGKILL when it does not end in time; its exit code (or null when killed).
  async stop(timeout = 15000) {
    if (!this.running) return this.process.exitCode;
    this.process.kill("SIGTERM");
    const code = await Promise.race([this.exited, new Promise((done) => setTimeout(() => done("late"), timeout))]);
    if (code !== "late") return code;
    this.process.kill("SIGKILL");
    await this.exited;
    return null;
  }

  report() { return `---- ${this.name} (stdout)\n${this.out.slice(-4000)}\n---- ${this.name} (stderr)\n${this.err.slice(-8000)}`; }
}

// A `vdm-manager --browser` run: its address, origin and token.
export class Manager extends Child {
  constructor(system, user, index) {
    const home = join(system.root, "users", `${user ? user.name : "root"}-${index}`);
    mkdirSync(join(system.root, "users"), { recursive: true, mode: 0o755 });
    mkdirSync(join(home, "run"), { recursive: true, mode: 0o700 });
    mkdirSync(join(home, "tmp"), { recursive: true, mode: 0o700 });
    const env = { ...system.env, XDG_RUNTIME_DIR: join(home, "run"), TMPDIR: join(home, "tmp") };
    const options = { env, cwd: system.bin };
    if (user) {
      for (const folder of [home, join(home, "run"), join(home, "tmp")]) chownSync(folder, user.uid, user.gid);
      Object.assign(options, { uid: user.uid, gid: user.gid });
      env.HOME = home;
      env.USER = env.LOGNAME = user.name;
    }
    super(`vdm-manager ${user ? user.name : "root"} #${index}`, join(system.bin, "vdm-manager"), ["--browser", "-v"], options);
    this.user = user;
  }

  async started() {
    await poll(`the address line of ${this.name}`, () => {
      if (!this.running) throw new Error(`${this.name} ended:\n${this.err}`);
      return /^http:\/\/127\.0\.0\.1:\d+\/#token=[A-Za-z0-9_-]+$/m.test(this.out);
    });
    const match = /^(http:\/\/127\.0\.0\.1:(\d+)\/)#token=([A-Za-z0-9_-]+)$/m.exec(this.out);
    this.address = match[0];
    this.origin = match[1];
    this.port = Number(match[2]);
    this.token = match[3];
    return this;
  }
}

// Parses `vdm-reg query KEY` output: the key's own values, {name: value}; REG_DWORD as numbers.
export function parseQuery(text) {
  const values = {};
  let inKey = false;
  for (const line of text.split("\n")) {
    if (line.startsWith("HKEY_")) {
      if (inKey) break;  // a subkey's values follow
      inKey = true;
      continue;
    }
    const match = /^ {4}(.*?) {4}(REG_[A-Z_]+) {4}(.*)$/.exec(line) || /^ {4}(.*?) {4}(REG_[A-Z_]+)$/.exec(line);
    if (!match) continue;
    const [, name, type, data = ""] = match;
    values[name] = type === "REG_DWORD" ? Number.parseInt(data, 16) : data;
  }
  return values;
}

// A signal for a device's playback side: 0.5 s of a 997 Hz tone at -6 dBFS, then 0.5 s at
// -26 dBFS, repeated, so that peak, hold and VU keep moving while it plays.
function toneChunk(startFrame, frames) {
  const samples = new Float32Array(frames);
  for (let i = 0; i < frames; ++i) {
    const n = startFrame + i;
    const amplitude = Math.floor(n / 24000) % 2 === 0 ? 0.5 : 0.05;
    samples[i] = amplitude * Math.sin((2 * Math.PI * 997 * n) / 48000);
  }
  return Buffer.from(samples.buffer);
}

// Plays the tone into a device's playback FIFO until stop(); the device paces it at real time.
export class Player {
  constructor(fifo) {
    // The driver keeps the FIFO open for reading, so a non-blocking open succeeds.
    const fd = openSync(fifo, fsConstants.O_WRONLY | fsConstants.O_NONBLOCK);
    this.socket = new net.Socket({ fd, readable: false, writable: true });
    this.socket.on("error", () => {});
    this.frame = 0;
    this.stopped = false;
    this.done = this.run();
  }

  async run() {
    while (!this.stopped) {
      const chunk = toneChunk(this.frame, 4800);
      this.frame += 4800;
      if (!this.socket.write(chunk)) await this.drained();
      if (this.socket.destroyed) return;
    }
  }

  drained() {
    return new Promise((done) => {
      const finish = () => {
        this.socket.off("drain", finish);
        this.socket.off("close", finish);
        done();
      };
      this.socket.on("drain", finish);
      this.socket.on("close", finish);
    });
  }

  async stop() {
    this.stopped = true;
    this.socket.destroy();
    await this.done.catch(() => {});
  }
}

export class System {
  constructor(bin, label = "system") {
    this.bin = bin;
    this.label = label;
    this.root = mkdtempSync(join(tmpdir(), "vdm-pages-"));
    // Other users (a manager in normal mode) read the store and reach the runtime folders.
    chmodSync(this.root, 0o755);
    this.env = { ...process.env, VDM_SYSROOT: this.root };
    delete this.env.XDG_RUNTIME_DIR;
    delete this.env.XDG_CONFIG_HOME;
    // Nor the session's PipeWire: the driver would publish its devices there.
    delete this.env.PIPEWIRE_RUNTIME_DIR;
    delete this.env.PIPEWIRE_REMOTE;
    this.children = [];
    this.managers = [];
    this.players = [];
    this.serviceInstalled = false;
    this.faults = [];
  }

  // The driver running, its package installed, and with `service` the service installed and
  // running under the service stand-in.
  async start({ service = true } = {}) {
    this.driver = this.spawn("vdm-vaudiod", []);
    await this.driver.waitFor("running on system root");
    this.tool(["-D"]);
    if (service) {
      this.serviceInstalled = true;
      this.tool(["-I", "-v"]);
    }
    return this;
  }

  spawn(program, args) {
    const child = new Child(program, join(this.bin, program), args, { env: this.env, cwd: this.bin });
    this.children.push(child);
    return child;
  }

  // Runs a program of the build to its end; its result. `check` fails on a non-zero exit.
  run(program, args, { check = true, timeout = 60000 } = {}) {
    // Removing the service is part of stopping; anything else is new.
    if (!(program === "vdm-service" && args[0] === "-U")) refuseWhenStopping(program);
    const result = spawnSync(join(this.bin, program), args, { env: this.env, cwd: this.bin, encoding: "utf8", timeout });
    if (check && result.status !== 0) {
      throw new Error(`${program} ${args.join(" ")} exited with ${result.status}:\n${result.stdout}${result.stderr}`);
    }
    return result;
  }

  // vdm-service as the command-line tool, from the folder that holds the driver's INF file.
  tool(args, options) { return this.run("vdm-service", args, options); }

  reg(args, options) { return this.run("vdm-reg", args, options); }

  // The values of a key, {name: value}; null when the key does not exist.
  values(key) {
    const result = this.reg(["query", key], { check: false });
    if (result.status !== 0) return null;
    return parseQuery(result.stdout);
  }

  device(uuid) { return this.values(`${INSTANCES}\\${uuid}`); }
  globalParameters() { return this.values(GLOBAL_PARAMETERS) || {}; }
  // Root's user parameters (the admin manager's).
  userParameters() { return this.values(USER_PARAMETERS) || {}; }
  // The device key names under "instances".
  deviceKeys() {
    const result = this.reg(["query", INSTANCES], { check: false });
    if (result.status !== 0) return [];
    return result.stdout.split("\n").filter((line) => line.startsWith(`HKEY_LOCAL_MACHINE\\SOFTWARE\\TOLVIX\\QUORVANE.CL.drv\\instances\\`))
      .map((line) => line.trim().split("\\").pop());
  }

  setText(key, name, text) { this.reg(["add", key, "/v", name, "/t", "REG_SZ", "/d", text, "/f"]); }
  setNumber(key, name, number) { this.reg(["add", key, "/v", name, "/t", "REG_DWORD", "/d", String(number), "/f"]); }

  // A device as an administrator's tools would leave it: a node added by the service tool, then
  // its port, group and name written into its key (the name last: a card shows once it has one).
  addDevice({ name, port, groups = "" }) {
    const uuid = this.tool(["-a"]).stdout.trim();
    if (!/^ROOT#MEDIA#\d{4}$/.test(uuid)) throw new Error(`vdm-service -a printed "${uuid}"`);
    const key = `${INSTANCES}\\${uuid}`;
    this.setNumber(key, "HttpPort", port);
    if (groups) this.setText(key, "Groups", groups);
    this.setText(key, "Name", name);
    return uuid;
  }

  stopService() { this.tool(["-K"]); }
  startService() { this.tool(["-S"]); }

  // The per-user file of root's manager, written before it starts.
  writeUserFile(parameters) {
    const file = this.userFile();
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, JSON.stringify({ parameters }), { mode: 0o600 });
  }

  userFile() { return join(this.root, "home", "root", ".config", "TOLVIX", "QUORVANE.CL VDM", "QUORVANE.CL VDM.json"); }

  readUserFile() { return JSON.parse(readFileSync(this.userFile(), "utf8")); }

  // Starts vdm-manager --browser, as root or as `user` (with a folder of its own in the system
  // root's home), and waits for its address line.
  async startManager(user = null) {
    if (user) {
      const home = join(this.root, "home", user.name);
      mkdirSync(home, { recursive: true });
      chownSync(home, user.uid, user.gid);
    }
    const manager = new Manager(this, user, this.managers.length + 1);
    this.managers.push(manager);
    return manager.started();
  }

  // Ends a manager as Ctrl+C does; its exit code.
  async stopManager(manager) {
    const code = await manager.stop();
    this.managers = this.managers.filter((one) => one !== manager);
    this.children.push(manager);  // kept for the report
    return code;
  }

  playbackFifo(uuid) { return join(this.root, "run", "vdm", "endpoints", uuid, "playback"); }

  // Plays the tone into a device until close() or the player's stop().
  async play(uuid) {
    const fifo = this.playbackFifo(uuid);
    await poll(`the playback FIFO of ${uuid}`, () => existsSync(fifo));
    const player = new Player(fifo);
    this.players.push(player);
    return player;
  }

  // The processes' output, for a failed scenario.
  report() {
    const parts = [...this.children, ...this.managers].map((child) => child.report());
    parts.push(`---- service log\n${this.serviceLog().slice(-8000)}`);
    return parts.join("\n");
  }

  serviceLog() {
    const log = join(this.root, SERVICE_LOG);
    return existsSync(log) ? readFileSync(log, "utf8") : "";
  }

  // Stops everything this system started and removes its root. Safe to call more than once.
  async close() {
    for (const player of this.players.splice(0)) await player.stop();
    for (const manager of this.managers.splice(0)) {
      await manager.stop();
      this.children.push(manager);
    }
    if (this.serviceInstalled) {
      const removed = this.tool(["-U"], { check: false, timeout: 45000 });
      this.serviceInstalled = false;
      // The supervisor leads a process group of its own: gone even when the removal failed.
      const pidFile = join(this.root, SERVICE_RUN, "supervisor.pid");
      if (removed.status !== 0 && existsSync(pidFile)) {
        const pid = Number.parseInt(readFileSync(pidFile, "utf8"), 10);
        try { if (pid > 1) process.kill(-pid, "SIGKILL"); } catch { /* already gone */ }
      }
    }
    for (const child of this.children) await child.stop();
    // A sanitizer's report in any program's output (a sanitizer build's programs) is a fault.
    const outputs = [...this.children.map((child) => child.out + child.err), this.serviceLog()];
    this.faults = outputs.filter((text) => /Sanitizer|runtime error:/.test(text))
      .map((text) => text.slice(Math.max(0, text.search(/Sanitizer|runtime error:/) - 200)).slice(0, 4000));
    rmSync(this.root, { recursive: true, force: true });
  }
}
