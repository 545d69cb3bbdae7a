// The manager's page as its tests see it: its fixed hooks (ids, classes, data attributes, form
// field names) and otherwise the system's own texts for buttons, dialog titles and messages.
import { poll } from "./system.mjs";

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const exactly = (text) => new RegExp(`^\\s*${escapeRegExp(text)}\\s*$`);

export class ManagerPage {
  constructor(page) {
    this.page = page;
  }

  // The page has started: its state function is there and the service's state is shown.
  async ready() {
    await this.page.waitForFunction(() => typeof window.vdmPageState === "function", null, { timeout: 20000 });
    await poll("the footer's service text", async () => (await this.serviceText()) !== "");
    return this;
  }

  state() { return this.page.evaluate(() => window.vdmPageState()); }

  header(id) { return this.page.locator(`#${id}`); }

  async serviceText() { return (await this.page.locator("#qz-service-text").textContent() ?? "").trim(); }

  async serviceLed() {
    const led = await this.page.locator("#qz-service-led").getAttribute("class") ?? "";
    if (led.split(/\s+/).includes("qz-led-on")) return "on";
    if (led.split(/\s+/).includes("qz-led-off")) return "off";
    return led;
  }

  card(uuid) { return this.page.locator(`#qz-devices .qz-device[data-uuid="${uuid}"]`); }

  async cardName(uuid) { return (await this.card(uuid).locator(".qz-device-name").textContent() ?? "").trim(); }

  // Every card's UUID in the list's order, and those shown (the others are display:none).
  cardOrder() {
    return this.page.$$eval("#qz-devices .qz-device", (cards) => cards.map((card) => card.dataset.uuid));
  }

  shownCards() {
    return this.page.$$eval("#qz-devices .qz-device", (cards) => cards
      .filter((card) => getComputedStyle(card).display !== "none" && card.getClientRects().length > 0)
      .map((card) => card.dataset.uuid).sort());
  }

  // Waits until exactly these cards are shown.
  async expectShown(uuids, what) {
    const want = [...uuids].sort();
    return poll(`${what}: the cards shown are ${JSON.stringify(want)}`, async () => {
      const shown = await this.shownCards();
      if (JSON.stringify(shown) === JSON.stringify(want)) return true;
      throw new Error(`shown ${JSON.stringify(shown)}`);
    });
  }

  // A card's meter: its last drawn values (null when not drawn yet).
  meter(uuid, which) {
    return this.card(uuid).locator(`.qz-vumeter[data-meter="${which}"]`).evaluate((meter) => ({
      value: meter.getAttribute("data-value"),
      hold: meter.getAttribute("data-hold"),
      vu: meter.getAttribute("data-vu"),
      standby: meter.getAttribute("data-standby"),
    }));
  }

  // Watches a card's meter for `count` different "data-value"s (the meter is redrawn as the
  // engine's levels move); returns the values seen.
  async meterMoves(uuid, which, count = 3, timeout = 20000) {
    const seen = new Set();
    await poll(`${count} different values on the ${which} meter of ${uuid}`, async () => {
      const { value } = await this.meter(uuid, which);
      if (value !== null && value !== "") seen.add(value);
      if (seen.size >= count) return true;
      throw new Error(`seen ${JSON.stringify([...seen])}`);
    }, { timeout, interval: 50 });
    return [...seen];
  }

  // The open dialog titled `title` (the title bar's text, also its accessible name).
  dialog(title) {
    const byRole = this.page.getByRole("dialog", { name: title, exact: true }).and(this.page.locator(".qz-dialog"));
    const byTitle = this.page.locator(".qz-dialog")
      .filter({ has: this.page.locator(".ui-dialog-title", { hasText: exactly(title) }) });
    return byRole.or(byTitle).filter({ visible: true }).first();
  }

  // A button by its text; in a dialog the button pane's (after the title bar's close icon).
  button(scope, name) { return scope.getByRole("button", { name, exact: true }).filter({ visible: true }).last(); }

  // The message box or question on top, and its text as the page's HTML.
  message() { return this.page.locator(".qz-message").filter({ visible: true }).last(); }

  async messageHtml() {
    const box = this.message();
    await box.waitFor({ state: "visible", timeout: 20000 });
    return (await box.locator(".qz-message-text").innerHTML()).trim();
  }

  // Waits for the message box with exactly this HTML, then answers it with `answer`.
  async answerMessage(html, answer) {
    await poll(`the message "${html}"`, async () => {
      const shown = await this.messageHtml();
      if (shown === html) return true;
      throw new Error(`shown "${shown}"`);
    });
    const box = this.message();
    await this.button(box, answer).click();
    await box.waitFor({ state: "hidden", timeout: 20000 });
  }

  field(scope, name) { return scope.locator(`[name="${name}"]`).first(); }

  // A tab of the Setup dialog ("Display", "Rights", "Tools").
  tab(scope, name) {
    return scope.getByRole("tab", { name, exact: true }).or(scope.getByText(name, { exact: true })).first();
  }

  // Calls a bound function from the page, as the page's own scripts do; the answer or
  // {error: text}.
  call(name, ...args) {
    return this.page.evaluate(async ({ name, args }) => {
      try {
        return { value: await window[name](...args) };
      } catch (error) {
        return { error: String(error && error.message ? error.message : error) };
      }
    }, { name, args });
  }

  // Asks a device's engine for values over the page's own origin (through the manager's proxy).
  engineGet(uuid, names) {
    return this.page.evaluate(({ uuid, names }) => new Promise((resolve, reject) => {
      const url = new URL(`/dev/${encodeURIComponent(uuid)}/wscloud`, location.href);
      url.protocol = "ws:";
      const socket = new WebSocket(url);
      const timer = setTimeout(() => { socket.close(); reject(new Error("the engine did not answer")); }, 5000);
      socket.onopen = () => socket.send(JSON.stringify({ get: names }));
      socket.onmessage = (event) => { clearTimeout(timer); resolve(JSON.parse(event.data)); socket.close(); };
      socket.onerror = () => { clearTimeout(timer); reject(new Error("the WebSocket failed")); };
    }), { uuid, names });
  }

  // Whether `secret` appears anywhere the page could show or keep it: the document, every field's
  // value, the page's state and its storage.
  secretShown(secret) {
    return this.page.evaluate((secret) => {
      const places = [document.documentElement.outerHTML,
        ...[...document.querySelectorAll("input, textarea, select")].map((field) => field.value),
        JSON.stringify(window.vdmPageState ? window.vdmPageState() : null),
        JSON.stringify({ ...localStorage }), JSON.stringify({ ...sessionStorage })];
      return places.some((text) => text.includes(secret));
    }, secret);
  }
}
