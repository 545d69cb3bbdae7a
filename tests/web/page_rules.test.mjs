// The page's rules that need no browser, run in plain node over the page's own scripts:
//   node page_rules.test.mjs /path/to/web/static/js
// The stored-theme and refresh-rate mapping, the port proposal, the meter scale, the controls'
// redraw rules (one drawing per frame, nothing off screen or while the page is hidden, nothing
// when a value did not change) and the data link's timing (subscription 100 ms after opening,
// one request in flight, the refresh-rate pacing, reopening 2 s after a close, an ERROR answer
// holding the link until its message is acknowledged), on a clock of the test's own.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: node page_rules.test.mjs /path/to/web/static/js");
  process.exit(2);
}

// A clock whose timers run only when the test moves it on.
function makeClock() {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout(fn, delay) {
      const id = nextId++;
      timers.set(id, { at: now + Math.max(0, delay || 0), fn });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let first = null;
        for (const [id, t] of timers) if (t.at <= end && (first === null || t.at < timers.get(first).at)) first = id;
        if (first === null) break;
        const timer = timers.get(first);
        timers.delete(first);
        now = timer.at;
        timer.fn();
      }
      now = end;
    },
  };
}

// A page context: `window` is the global, with only what the loaded scripts touch.
function makePage(files, extra = {}) {
  const clock = makeClock();
  const listeners = {};
  const document = {
    visibilityState: "visible",
    addEventListener: (type, fn) => (listeners[type] = listeners[type] || []).push(fn),
    fire: (type) => (listeners[type] || []).forEach((fn) => fn()),
    querySelectorAll: () => [],
    documentElement: { dataset: {} },
  };
  const context = {
    console,
    document,
    location: { protocol: "http:", host: "127.0.0.1:4000" },
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    setInterval: () => 0,
    clearInterval: () => {},
    performance: { now: clock.now },
    localStorage: { setItem() {}, getItem: () => null },
    ...extra,
  };
  context.window = context;
  vm.createContext(context);
  for (const file of files) vm.runInContext(readFileSync(path.join(folder, file), "utf8"), context, { filename: file });
  return { window: context, clock, document };
}

const results = [];
function test(name, fn) {
  try {
    fn();
    results.push(`ok   ${name}`);
  } catch (error) {
    results.push(`FAIL ${name}\n${error.stack}`);
  }
}

test("stored themes and refresh rates are mapped", () => {
  const { window } = makePage(["lib/script.js", "style.js"]);
  const style = window.VDM.style;
  for (const [stored, theme] of [
    [undefined, "round_dark"], [null, "round_dark"], ["", "round_dark"],
    ["tolvix_dark_highcontrast", "round_dark"], ["tolvix_default", "round_white"], ["tolvix_white", "round_white"],
    ["round_dark", "round_dark"], ["round_white", "round_white"], ["square_dark", "square_dark"],
    ["square_white", "square_white"], ["Round White", "round_dark"], ["purple", "round_dark"],
  ]) {
    assert.equal(style.mapTheme(stored), theme, String(stored));
  }
  assert.deepEqual(Array.from(style.themes, (t) => t.name), ["Round Dark ", "Round White", "Square Dark", "Square White"]);
  for (const [stored, rate] of [[20, 20], [50, 50], [100, 100], ["50", 50], [0, 20], [250, 20], [undefined, 20], ["x", 20]]) {
    assert.equal(style.mapRefreshRate(stored), rate, String(stored));
  }
});

test("a reload keeps the theme and refresh rate chosen since the manager started", () => {
  const storage = new Map();
  const localStorage = { setItem: (k, v) => storage.set(k, String(v)), getItem: (k) => storage.get(k) ?? null };
  const load = () => makePage(["lib/script.js", "style.js"], { localStorage }).window.VDM.style;
  let style = load();
  style.applyStored("tolvix_white", 100);  // the first load: the manager's values
  assert.equal(style.theme, "round_white");
  assert.equal(style.refreshRate, 100);
  storage.set("theme", "square_dark");  // chosen in Setup
  storage.set("refreshrate", "50");
  style = load();
  style.applyStored("tolvix_white", 100);  // the manager still renders its start values
  assert.equal(style.theme, "square_dark");
  assert.equal(style.refreshRate, 50);
});

test("the next device's port follows the devices in list order", () => {
  const { window } = makePage(["lib/script.js", "base.js"]);
  const propose = (ports) => window.VDM.proposePort(ports.map((HttpPort) => ({ HttpPort })), 42000);
  assert.equal(window.VDM.proposePort(null, 42000), 42000);
  assert.equal(propose([]), 42000);
  assert.equal(propose([42000, 42001]), 42002);
  assert.equal(propose([42005, 42000]), 42007);
  assert.equal(propose([42000, 42010, 42003]), 42012);
});

test("the meter scale and its texts", () => {
  const { window } = makePage(["lib/scaletools.js"]);
  const tools = window.VDM.scaletools;
  assert.deepEqual(JSON.parse(JSON.stringify(tools.ticks(-60, 0, 15, 30))), [
    { value: 0, major: true }, { value: -15, major: false }, { value: -30, major: true },
    { value: -45, major: false }, { value: -60, major: true },
  ]);
  for (const [value, text] of [[-3.456, "-3.5"], [0, "0.0"], [-99.9, "-99.9"], [-120, "-99.9"], [null, "-99.9"], [NaN, "-99.9"]]) {
    assert.equal(tools.levelText(value, 1, "-99.9"), text, String(value));
  }
  assert.equal(tools.fraction(-30, -60, 0), 0.5);
  assert.equal(tools.fraction(6, -60, 0), 1);
  assert.equal(tools.fraction(null, -60, 0), 0);
});

// A frame scheduler over a frame source and an intersection observer of the test's own.
function makeFrame() {
  const page = makePage(["qz/qzframe.js"]);
  const frames = [];
  let observer = null;
  class FakeObserver {
    constructor(callback) {
      this.callback = callback;
      observer = this;
    }
    observe() {}
    unobserve() {}
  }
  const frame = new page.window.VDM.QzFrame({
    document: page.document,
    requestAnimationFrame: (fn) => frames.push(fn),
    IntersectionObserver: FakeObserver,
  });
  const runFrames = () => frames.splice(0).forEach((fn) => fn());
  const intersect = (control, on) => observer.callback([{ target: control.element, isIntersecting: on }]);
  const control = () => ({ element: {}, draws: 0, draw() { this.draws += 1; } });
  return { frame, frames, runFrames, intersect, control, document: page.document };
}

test("changes are drawn once per frame, only on screen and never while the page is hidden", () => {
  const { frame, frames, runFrames, intersect, control, document } = makeFrame();
  const a = control();
  const b = control();
  frame.watch(a);
  frame.watch(b);
  intersect(a, true);
  frame.request(a);
  frame.request(a);
  frame.request(b);
  assert.equal(frames.length, 1, "one frame asked for however many changes");
  runFrames();
  assert.equal(a.draws, 1);
  assert.equal(b.draws, 0, "not known to be on screen: not drawn");
  intersect(b, true);
  runFrames();
  assert.equal(b.draws, 1, "drawn when it comes on screen");
  runFrames();
  assert.equal(a.draws + b.draws, 2, "nothing pending, nothing drawn");

  document.visibilityState = "hidden";
  frame.request(a);
  assert.equal(frames.length, 0, "no frame while hidden");
  document.visibilityState = "visible";
  document.fire("visibilitychange");
  runFrames();
  assert.equal(a.draws, 2, "drawn when the page is shown again");

  frame.request(a);
  document.visibilityState = "hidden";
  runFrames();
  assert.equal(a.draws, 2, "a frame that comes while hidden draws nothing");
  document.visibilityState = "visible";
  document.fire("visibilitychange");
  runFrames();
  assert.equal(a.draws, 3);
});

test("a meter asks for a drawing only when a value changed", () => {
  const { window } = makePage(["lib/scaletools.js", "qz/qzvumeter.js"]);
  const requests = [];
  window.VDM.frame = { watch() {}, forget() {}, request: (c) => requests.push(c) };
  const element = {
    querySelector: () => ({}),
    classList: { add() {} },
    dataset: {},
  };
  const meter = new window.VDM.QzVuMeter(element, { standby: true });
  requests.length = 0;
  meter.set({ value: -12.5, hold: -10, vu: -20, standby: false });
  assert.equal(requests.length, 1);
  meter.set({ value: -12.5, hold: -10, vu: -20, standby: false });
  meter.set({ standby: null });
  meter.set({});
  assert.equal(requests.length, 1, "the same values again: nothing to draw");
  meter.set({ standby: true });
  assert.equal(requests.length, 2);
  meter.set({ vu: Infinity });
  meter.set({ vu: null });
  meter.set({ vu: "x" });
  assert.equal(requests.length, 3, "Infinity, null and a text are all no level");
});

// A WebSocket of the test's own: it records what the page sends.
function makeLinkPage() {
  const sockets = [];
  class FakeSocket {
    static OPEN = 1;
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      sockets.push(this);
    }
    send(text) {
      this.sent.push(text);
    }
    close() {
      this.readyState = 3;
    }
    open() {
      this.readyState = 1;
      this.onopen();
    }
    answer(value) {
      this.onmessage({ data: typeof value === "string" ? value : JSON.stringify(value) });
    }
    drop() {
      this.readyState = 3;
      this.onclose();
    }
  }
  const page = makePage(["lib/script.js", "json_command.js", "lib/ws.js"], { WebSocket: FakeSocket });
  const events = [];
  const link = new page.window.VDM.QzDataLink("ROOT#MEDIA#0000", {
    request: page.window.VDM.jsonCommand.subscription,
    refreshRate: 50,
    handlers: {
      onOpen: () => events.push("open"),
      onClose: () => events.push("close"),
      onError: () => events.push("error"),
      onAnswer: (answer) => events.push(answer),
      onNotJson: (text) => events.push("not json: " + text),
    },
  });
  return { link, sockets, events, clock: page.clock, VDM: page.window.VDM };
}

test("the data link's address, subscription and pacing", () => {
  const { link, sockets, clock, VDM } = makeLinkPage();
  link.open();
  const socket = sockets[0];
  assert.equal(socket.url, "ws://127.0.0.1:4000/dev/ROOT%23MEDIA%230000/wscloud");
  socket.open();
  clock.advance(99);
  assert.equal(socket.sent.length, 0);
  clock.advance(1);
  assert.equal(socket.sent.length, 1, "100 ms after opening");
  const subscription = JSON.parse(socket.sent[0]);
  assert.deepEqual(Object.keys(subscription.change).sort(), ["kantar", "presetinfo", "processorname", "settings", "stream", "vu"]);
  assert.deepEqual(JSON.parse(JSON.stringify(subscription.change.vu)),
    { in: { standby: null, vu: { pk: null, hold: null, vu: null } }, out: { vu: { pk: null, hold: null, vu: null } } });
  assert.equal(socket.sent[0], VDM.jsonCommand.subscription());

  clock.advance(500);
  assert.equal(socket.sent.length, 1, "one request in flight: nothing more before the answer");
  socket.answer({ change: { processorname: "A" } });
  assert.equal(socket.sent.length, 2, "the refresh rate had passed: at once");

  clock.advance(10);
  socket.answer({ change: {} });
  assert.equal(socket.sent.length, 2);
  clock.advance(39);
  assert.equal(socket.sent.length, 2);
  clock.advance(1);
  assert.equal(socket.sent.length, 3, "50 ms after the previous one was sent");

  link.setRefreshRate(100);
  socket.answer({ get: {} });
  clock.advance(99);
  assert.equal(socket.sent.length, 3);
  clock.advance(1);
  assert.equal(socket.sent.length, 4, "a new refresh rate counts from the next answer");
});

test("an ERROR answer holds the link until its message is acknowledged, then asks for everything", () => {
  const { link, sockets, clock, events, VDM } = makeLinkPage();
  link.open();
  const socket = sockets[0];
  socket.open();
  clock.advance(100);
  socket.answer({ ERROR: { command: "change", message: "bad <b>" } });
  link.hold(); // what the card does while its message box is open
  clock.advance(5000);
  assert.equal(socket.sent.length, 1);
  link.resume(VDM.jsonCommand.getAll());
  assert.deepEqual(socket.sent.slice(1), ['{"get":null}']);
  socket.answer("not json");
  assert.equal(events.at(-1), "not json: not json");
  clock.advance(100);
  assert.equal(socket.sent.length, 3, "a text that is not JSON does not stop the subscription");

  const parts = (error) => VDM.jsonCommand.errorMessage(error).map((p) => (p === VDM.BR ? "<br>" : p)).join("");
  assert.equal(parts({ command: "get", message: "m" }), "Failed to get value!<br>m");
  assert.equal(parts({ command: "set", message: "m" }), "Failed to set value!<br>m");
  assert.equal(parts({ command: "change", message: "<i>" }), "Internal error (server sent invalid data)<br><i>");
  assert.equal(parts({ command: "other", message: "m" }), "Unknown error command<br>m");
  assert.equal(parts("plain text"), "Unknown error command<br>plain text");
});

test("a closed link opens again 2 seconds later, and a closed card's link never does", () => {
  const { link, sockets, clock, events } = makeLinkPage();
  link.open();
  sockets[0].open();
  clock.advance(100);
  sockets[0].drop();
  assert.deepEqual(events.slice(-1), ["close"]);
  clock.advance(1999);
  assert.equal(sockets.length, 1);
  clock.advance(1);
  assert.equal(sockets.length, 2);
  sockets[1].open();
  clock.advance(100);
  assert.equal(sockets[1].sent.length, 1, "the new link subscribes again");
  link.close();
  clock.advance(10000);
  assert.equal(sockets.length, 2);
  assert.equal(sockets[1].readyState, 3);
});

console.log(results.join("\n"));
process.exit(results.some((line) => line.startsWith("FAIL")) ? 1 : 0);
