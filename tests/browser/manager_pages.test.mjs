// The manager's page in Debian's chromium against the whole system, as root:
//   node manager_pages.test.mjs /path/to/build/bin
// Each scenario gets a fresh system root with the reference driver, the service installed under
// the service stand-in, devices in the store and `vdm-manager --browser`, and checks what the
// page shows against what the store, the engines and the service hold. Screenshots of both modes
// and the four themes go to VDM_TEST_ARTEFACTS (default <build>/test-artefacts/pages); they are
// kept, not compared. Exits 77 (skipped) when not root or when chromium or the node modules are
// missing. VDM_PAGES_ONLY=<regex> runs some scenarios only.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { ManagerPage } from "./manager_page.mjs";
import { runScenarios } from "./scenario_runner.mjs";
import {
  artefactsFolder, GLOBAL_PARAMETERS, INSTANCES, NOBODY, poll, requirements, USER_PARAMETERS,
} from "./system.mjs";

const { chromium, chromiumPath, bin } = await requirements("node manager_pages.test.mjs /path/to/build/bin");
const artefacts = artefactsFolder(bin);

// Engine ports of this run's devices, away from the page's own proposals (42000 and up), apart
// from another run's, and below the system's range for outgoing connections (32768 and up on
// Linux), whose source ports would otherwise now and then hold one of them.
const PORTS = 20000 + (process.pid % 200) * 50;

const PASSWORD_INVALID = "The password is invalid!";
const INVALID_PARAMETERS = "Missing or invalid paramaters";

async function openAdminPage(t, manager) {
  return new ManagerPage(await t.openPage(manager)).ready();
}

// A device's stored values that the page changes.
function stored(system, uuid) {
  const values = system.device(uuid);
  if (!values) return null;
  return { Name: values.Name ?? "", HttpPort: values.HttpPort ?? 0, Groups: values.Groups ?? "",
    AdminPassword: values.AdminPassword ?? "" };
}

// The engine's account as the service last set it up: true with an administrator, false without.
function engineHasAccount(system, uuid) {
  const file = join(system.root, "var", "lib", "TOLVIX", "QUORVANE.CL.drv", uuid, "auth.json");
  if (!existsSync(file)) return undefined;
  return JSON.parse(readFileSync(file, "utf8")).account !== null;
}

// Opens a device's "Setup Instance" dialog from its card's footer.
async function openDeviceSetup(ui, uuid) {
  await ui.card(uuid).locator(".qz-device-settings").click();
  const dialog = ui.dialog("Setup Instance");
  await dialog.waitFor({ timeout: 20000 });
  return dialog;
}

// Sets a password in the open "... Set/Change Password" dialog; a mismatch is refused first.
async function enterPassword(ui, title, password, { mismatchFirst = false } = {}) {
  const dialog = ui.dialog(title);
  await dialog.waitFor({ timeout: 20000 });
  if (mismatchFirst) {
    await ui.field(dialog, "Password").fill(`${password}-a`);
    await ui.field(dialog, "Password2").fill(`${password}-b`);
    await ui.button(dialog, "Ok").click();
    await ui.answerMessage(PASSWORD_INVALID, "Ok");
  }
  await ui.field(dialog, "Password").fill(password);
  await ui.field(dialog, "Password2").fill(password);
  await ui.button(dialog, "Ok").click();
  await dialog.waitFor({ state: "hidden", timeout: 20000 });
}

const scenarios = [
  {
    name: "adding devices proposes the next free port",
    async run(t) {
      const { system } = t;
      await system.start();
      const ui = await openAdminPage(t, await system.startManager());

      // No device: no "Remove Device", and 42000 proposed in a field the user may change.
      await poll('"Remove Device" hidden with no device', async () => !(await ui.header("qz-remove").isVisible()));
      assert.equal((await ui.state()).currentHttpPort, 42000);
      await ui.header("qz-add").click();
      const add = ui.dialog("Add New Instance");
      await add.waitFor();
      assert.equal(await ui.field(add, "Name").inputValue(), "My Radio Name");
      assert.equal(await ui.field(add, "HttpPort").inputValue(), "42000");
      assert.ok(await ui.field(add, "HttpPort").isEditable(), "the first port may be changed");

      // An empty name is refused before anything is stored.
      await ui.field(add, "Name").fill("");
      await ui.button(add, "Ok").click();
      await ui.answerMessage(INVALID_PARAMETERS, "Ok");
      assert.deepEqual(system.deviceKeys(), []);

      // Another system on this machine may hold 42000: the first device takes a port of this run.
      const base = PORTS + 30;
      await ui.field(add, "HttpPort").fill(String(base));
      await ui.field(add, "Name").fill("Studio A");
      await ui.button(add, "Ok").click();
      await add.waitFor({ state: "hidden", timeout: 30000 });
      const [first] = await poll("the new device's key", () => {
        const keys = system.deviceKeys();
        return keys.length === 1 && keys;
      });
      assert.deepEqual(stored(system, first), { Name: "Studio A", HttpPort: base, Groups: "", AdminPassword: "" });
      await poll("the new device's card", async () => (await ui.cardName(first)) === "Studio A");
      await poll('"Remove Device" shown', () => ui.header("qz-remove").isVisible());

      // With a device the proposal follows it and is read-only.
      await poll("the proposal after it", async () => (await ui.state()).currentHttpPort === base + 1);
      await ui.header("qz-add").click();
      await add.waitFor();
      assert.equal(await ui.field(add, "HttpPort").inputValue(), String(base + 1));
      assert.equal(await ui.field(add, "HttpPort").isEditable(), false, "the proposal is read-only");
      await ui.button(add, "Cancel").click();
      await add.waitFor({ state: "hidden" });

      // In list order base + 5 then base (as 42005 then 42000): the proposal counts one per device
      // above the running maximum, base + 7.
      system.setNumber(`${INSTANCES}\\${first}`, "HttpPort", base + 5);
      const second = system.addDevice({ name: "Studio B", port: base });
      await poll("the second card", async () => (await ui.cardName(second)) === "Studio B");
      assert.deepEqual(await ui.cardOrder(), [first, second]);
      await poll("the proposal base + 7", async () => (await ui.state()).currentHttpPort === base + 7);
      await ui.header("qz-add").click();
      await add.waitFor();
      assert.equal(await ui.field(add, "HttpPort").inputValue(), String(base + 7));

      // A name already in use: the manager refuses it and the page says so.
      await ui.field(add, "Name").fill("Studio B");
      await ui.button(add, "Ok").click();
      const refusal = await ui.messageHtml();
      assert.ok(refusal.startsWith("Failed to add Instance<br>") && refusal.length > "Failed to add Instance<br>".length,
        refusal);
      await ui.button(ui.message(), "Ok").click();
      assert.equal(system.deviceKeys().length, 2);
      await ui.button(add, "Cancel").click();

      // About: the manager's version and the processing library found beside it.
      await ui.header("qz-about").click();
      const about = ui.dialog("About");
      await about.waitFor();
      const text = await about.textContent();
      assert.match(text, /version \d+\.\d+\.\d+/);
      assert.match(text, /Process[\s\S]*Quorvane\.CL\s*version 1\.0\.0/i);
      await ui.button(about, "Close").click();
      await about.waitFor({ state: "hidden" });
    },
  },

  {
    name: "device setup renames in the engine and keeps the password",
    async run(t) {
      const { system } = t;
      await system.start();
      // The starting state: Studio A has a password from before its engine first started, so its
      // engine lets visitors (the page's data link) read.
      system.stopService();
      const a = system.addDevice({ name: "Studio A", port: PORTS });
      const b = system.addDevice({ name: "Studio B", port: PORTS + 1 });
      const ui = await openAdminPage(t, await system.startManager());
      await poll("Studio A's card", async () => (await ui.cardName(a)) === "Studio A");
      const device = await ui.call("go_getDevice", a);
      assert.ok(device.value, JSON.stringify(device));
      assert.ok("value" in await ui.call("go_updateDevice", { ...device.value, AdminPassword: "Dev-Secret-1" }));
      const cipher = await poll("Studio A's stored password", () => stored(system, a).AdminPassword);
      assert.ok(!cipher.includes("Dev-Secret-1"));
      system.startService();
      await poll("Studio A's engine account", () => engineHasAccount(system, a) === true, { timeout: 30000 });
      await poll("Studio A's link open", async () => (await ui.card(a).getAttribute("data-link")) === "open", { timeout: 30000 });

      let setup = await openDeviceSetup(ui, a);
      assert.equal(await ui.field(setup, "Name").inputValue(), "Studio A");
      assert.equal(await ui.field(setup, "HttpPort").inputValue(), String(PORTS));
      assert.equal(await ui.field(setup, "HttpPort").isEditable(), false, "read-only with more than one device");
      assert.equal(await ui.button(setup, "Apply").isEnabled(), false, "nothing changed yet");
      await poll('the "Change" button', () => ui.button(setup, "Change").isVisible());
      assert.equal(await ui.secretShown("Dev-Secret-1"), false, "the page never shows the secret");

      // Only the name changed: the name reaches the engine and the card, the password stays.
      await ui.field(setup, "Name").fill("Studio Renamed");
      await poll('"Apply" enabled', () => ui.button(setup, "Apply").isEnabled());
      await ui.button(setup, "Apply").click();
      await poll("the new name stored", () => stored(system, a).Name === "Studio Renamed");
      assert.equal(stored(system, a).AdminPassword, cipher, "applying never changes the password");
      await poll("the engine's processor name", async () =>
        (await ui.engineGet(a, { processorname: null })).get?.processorname === "Studio Renamed", { timeout: 30000 });
      await poll("the card's name line", async () => (await ui.cardName(a)) === "Studio Renamed");
      await poll('"Apply" disabled again', async () => !(await ui.button(setup, "Apply").isEnabled()));
      assert.equal(stored(system, a).AdminPassword, cipher);

      // Closing with a change not applied asks; "No" discards it.
      await ui.field(setup, "Name").fill("Not Applied");
      await ui.button(setup, "Close").click();
      await ui.answerMessage("Changes have not been applied.<br>Do you want to apply them now?", "No");
      await setup.waitFor({ state: "hidden" });
      assert.equal(stored(system, a).Name, "Studio Renamed");

      // Changed (a mismatch refused first), then cleared; the engine follows.
      setup = await openDeviceSetup(ui, a);
      assert.equal(await ui.field(setup, "Name").inputValue(), "Studio Renamed");
      await ui.button(setup, "Change").click();
      await enterPassword(ui, "Studio Renamed administrator - Change Password", "Dev-Secret-2", { mismatchFirst: true });
      const changed = await poll("the changed password stored", () => {
        const now = stored(system, a).AdminPassword;
        return now !== cipher && now;
      });
      assert.ok(!changed.includes("Dev-Secret-2"));
      assert.equal(await ui.secretShown("Dev-Secret-2"), false, "the page never shows the secret");
      await ui.button(setup, "Change").click();
      await enterPassword(ui, "Studio Renamed administrator - Change Password", "");
      await poll("the password cleared in the store", () => stored(system, a).AdminPassword === "");
      await poll("no engine account", () => engineHasAccount(system, a) === false, { timeout: 30000 });
      await poll('the "Set" button', () => ui.button(setup, "Set").isVisible());
      await ui.button(setup, "Close").click();
      await setup.waitFor({ state: "hidden" });
      assert.equal(await ui.card(a).getAttribute("data-link"), "open");

      assert.deepEqual(stored(system, b), { Name: "Studio B", HttpPort: PORTS + 1, Groups: "", AdminPassword: "" });
    },
  },

  {
    name: "a password set on a running device leaves its card live",
    async run(t) {
      const { system } = t;
      await system.start();
      const a = system.addDevice({ name: "Studio A", port: PORTS + 23 });
      const ui = await openAdminPage(t, await system.startManager());
      await poll("the engine set up without account", () => engineHasAccount(system, a) === false, { timeout: 30000 });
      await system.play(a);
      await ui.meterMoves(a, "out");

      const setup = await openDeviceSetup(ui, a);
      await ui.button(setup, "Set").click();
      await enterPassword(ui, "Studio A administrator - Set Password", "Dev-Secret-3", { mismatchFirst: true });
      await poll("the password stored", () => stored(system, a).AdminPassword);
      await poll("the engine's account", () => engineHasAccount(system, a) === true, { timeout: 30000 });

      // The page's data link reads as a visitor: the meters go on, without a message box.
      await ui.meterMoves(a, "out", 3, 10000).catch(async (error) => {
        const box = await ui.message().isVisible() ? await ui.messageHtml() : "none";
        throw new Error(`${error.message}; message box: ${box}`);
      });
      assert.equal(await ui.message().isVisible(), false);
    },
  },

  {
    name: "the global administrator password is set, changed and cleared",
    async run(t) {
      const { system } = t;
      await system.start();
      const ui = await openAdminPage(t, await system.startManager());

      await ui.header("qz-setup").click();
      const setup = ui.dialog("Setup");
      await setup.waitFor();
      await ui.tab(setup, "Rights").click();
      await ui.button(setup, "Set").click();
      await enterPassword(ui, "Administrator - Set Password", "Global-Secret-1", { mismatchFirst: true });
      const first = await poll("the global password stored", () => system.globalParameters().AdminPassword);
      assert.ok(!first.includes("Global-Secret-1"));
      await poll('the "Change" button', () => ui.button(setup, "Change").isVisible());

      // A device without a password of its own takes the global one.
      const device = system.addDevice({ name: "Studio A", port: PORTS + 2 });
      await poll("the engine's account", () => engineHasAccount(system, device) === true, { timeout: 30000 });

      await ui.button(setup, "Change").click();
      await enterPassword(ui, "Administrator - Change Password", "Global-Secret-2");
      await poll("the changed global password", () => {
        const now = system.globalParameters().AdminPassword;
        return now && now !== first;
      });
      for (const secret of ["Global-Secret-1", "Global-Secret-2"]) {
        assert.equal(await ui.secretShown(secret), false, "the page never shows the secret");
      }

      await ui.button(setup, "Change").click();
      await enterPassword(ui, "Administrator - Change Password", "");
      await poll("the global password cleared", () => system.globalParameters().AdminPassword === "");
      await poll("no engine account", () => engineHasAccount(system, device) === false, { timeout: 30000 });
      await poll('the "Set" button', () => ui.button(setup, "Set").isVisible());
    },
  },

  {
    name: "groups and the search filter",
    async run(t) {
      const { system } = t;
      await system.start();
      system.setText(GLOBAL_PARAMETERS, "Groups", "Blue,Red");
      const red = system.addDevice({ name: "Studio Alpha", port: PORTS + 3, groups: "Red" });
      const blue = system.addDevice({ name: "Studio Beta", port: PORTS + 4, groups: "Blue" });
      const none = system.addDevice({ name: "Gamma Room", port: PORTS + 5 });
      const all = [red, blue, none];
      // A selection left over from a group that is gone is cleared, in the store too.
      system.setText(USER_PARAMETERS, "SelectedGroups", "Gone");
      const ui = await openAdminPage(t, await system.startManager());
      await poll("the stale selection cleared", () => system.userParameters().SelectedGroups === "");
      await ui.expectShown(all, "at the start");
      assert.deepEqual((await ui.state()).groups, ["Blue", "Red"]);
      const groupIcon = async (uuid) => {
        const icon = ui.card(uuid).locator(".qz-device-group");
        return { on: (await icon.getAttribute("class")).split(/\s+/).includes("qz-on"), title: await icon.getAttribute("title") };
      };
      assert.deepEqual(await groupIcon(red), { on: true, title: "Groups: Red" });
      assert.deepEqual(await groupIcon(none), { on: false, title: "Not in a group" });

      // "ActiveGroups" off: a selected group hides nothing.
      const toggle = ui.header("qz-groups-toggle");
      assert.equal(await toggle.evaluate((e) => e.classList.contains("qz-on")), false);
      await ui.page.locator('#qz-groups .qz-group[data-group="Red"] input[type=checkbox]').check();
      await poll("Red selected in the store", () => system.userParameters().SelectedGroups === "Red");
      assert.equal((await ui.state()).selectedGroup, "Red");
      await ui.expectShown(all, "a selected group with the filter off");

      // On: only Red's device; no selection shows all again.
      await toggle.click();
      await poll('"ActiveGroups" stored', () => system.userParameters().ActiveGroups === 1);
      assert.equal(await toggle.evaluate((e) => e.classList.contains("qz-on")), true);
      await ui.expectShown([red], "Red selected");
      await ui.page.locator('#qz-groups .qz-group[data-group="Red"] input[type=checkbox]').uncheck();
      await poll("no group selected in the store", () => system.userParameters().SelectedGroups === "");
      await ui.expectShown(all, "the filter on with no group selected");

      // A new group: blanks taken off, the list sorted by name.
      await ui.page.locator("#qz-group-name").fill("  Green  ");
      await ui.button(ui.page.locator("#qz-group-name").locator("xpath=.."), "Add").click();
      await poll("the groups stored", () => system.globalParameters().Groups === "Blue,Green,Red");
      assert.deepEqual((await ui.state()).groups, ["Blue", "Green", "Red"]);

      // "Add New Device" preselects the selected group and stores the checked one.
      await ui.page.locator('#qz-groups .qz-group[data-group="Blue"] input[type=checkbox]').check();
      await ui.expectShown([blue], "Blue selected");
      await ui.header("qz-add").click();
      const add = ui.dialog("Add New Instance");
      await add.waitFor();
      assert.deepEqual(await add.locator(".qz-dialog-groups input[type=checkbox]:checked")
        .evaluateAll((boxes) => boxes.map((box) => box.value)), ["Blue"]);
      await ui.field(add, "Name").fill("Studio Delta");
      await ui.button(add, "Ok").click();
      await add.waitFor({ state: "hidden", timeout: 30000 });
      const delta = await poll("the new device", () => system.deviceKeys().find((key) => !all.includes(key)));
      assert.equal(stored(system, delta).Groups, "Blue");
      await ui.expectShown([blue, delta], "Blue selected, with the new device");

      // Renaming refuses an empty name and one in use, and otherwise renames the group
      // everywhere: the list, the selection and its devices.
      const rename = async (from, to) => {
        await ui.page.locator(`#qz-groups .qz-group[data-group="${from}"] .qz-group-rename`).click();
        const dialog = ui.page.locator(".qz-dialog").filter({ visible: true }).last();
        await dialog.locator("input[type=text]").fill(to);
        await ui.button(dialog, "Ok").click();
      };
      await rename("Red", "  ");
      await ui.answerMessage("The item cannot be empty", "Ok");
      await rename("Red", "Green");
      await ui.answerMessage("The item already exist", "Ok");
      assert.equal(system.globalParameters().Groups, "Blue,Green,Red");
      await rename("Red", "Crimson");
      await poll("Red renamed in the store", () => system.globalParameters().Groups === "Blue,Crimson,Green");
      await poll("Red's device renamed", () => stored(system, red).Groups === "Crimson");
      await rename("Blue", "Azure");
      await poll("the selected group renamed", () => system.userParameters().SelectedGroups === "Azure" &&
        system.globalParameters().Groups === "Azure,Crimson,Green");
      await poll("Blue's devices renamed", () => stored(system, blue).Groups === "Azure" && stored(system, delta).Groups === "Azure");
      await ui.expectShown([blue, delta], "the renamed group still selected");

      // Deleting the selected group clears the selection and its devices' group.
      await ui.page.locator('#qz-groups .qz-group[data-group="Azure"] .qz-group-delete').click();
      await ui.answerMessage("Do you really want to delete this group?", "Ok");
      await poll("Azure gone from the store", () => system.globalParameters().Groups === "Crimson,Green");
      await poll("the selection cleared in the store", () => system.userParameters().SelectedGroups === "");
      await poll("Azure's devices without a group", () => stored(system, blue).Groups === "" && stored(system, delta).Groups === "");
      assert.equal(stored(system, red).Groups, "Crimson");
      assert.equal((await ui.state()).selectedGroup, "");
      await ui.expectShown([...all, delta], "the selected group deleted");
      await poll("Studio Beta's group symbol off", async () => JSON.stringify(await groupIcon(blue)) === JSON.stringify({ on: false, title: "Not in a group" }));

      // Search in lower case matches any case, on the names only, while "ActiveSearch" is on.
      const search = ui.page.locator("#qz-search");
      await ui.header("qz-search-toggle").click();
      await poll('"ActiveSearch" stored', () => system.userParameters().ActiveSearch === 1);
      await search.pressSequentially("studio");
      await poll("the search text stored", () => system.userParameters().Search === "studio");
      assert.equal((await ui.state()).currentFilter, "STUDIO");
      await ui.expectShown([red, blue, delta], 'searching "studio"');
      await search.fill("");
      await search.press("Backspace");
      await search.pressSequentially("alp");
      await ui.expectShown([red], 'searching "alp"');
      // "Add New Device" empties the field and the filter; the stored text stays.
      await ui.header("qz-add").click();
      await add.waitFor();
      assert.equal(await search.inputValue(), "");
      await ui.expectShown([...all, delta], "the filter cleared for adding");
      assert.equal(system.userParameters().Search, "alp");
      await ui.button(add, "Cancel").click();
      await add.waitFor({ state: "hidden" });
      await search.pressSequentially("alp");
      await ui.expectShown([red], 'searching "alp" again');
      // With the toggle off the text stays but filters nothing.
      await ui.header("qz-search-toggle").click();
      await poll('"ActiveSearch" off in the store', () => system.userParameters().ActiveSearch === 0);
      await ui.expectShown([...all, delta], "search off");
      assert.equal(system.userParameters().Search, "alp");
      // Clearing the field stores an empty text.
      await ui.header("qz-search-toggle").click();
      await search.fill("");
      await search.press("Backspace");
      await poll("the empty search stored", () => system.userParameters().Search === "");
      await ui.expectShown([...all, delta], "an empty search");
    },
  },

  {
    name: "renumbering the ports and its limit",
    async run(t) {
      const { system } = t;
      await system.start();
      const devices = [
        system.addDevice({ name: "One", port: PORTS + 6 }),
        system.addDevice({ name: "Two", port: PORTS + 9 }),
        system.addDevice({ name: "Three", port: PORTS + 7 }),
      ];
      const ui = await openAdminPage(t, await system.startManager());
      await ui.expectShown(devices, "three devices");
      assert.deepEqual(await ui.cardOrder(), devices);

      await ui.header("qz-setup").click();
      const setup = ui.dialog("Setup");
      await setup.waitFor();
      await ui.tab(setup, "Tools").click();
      await ui.button(setup, "Change").click();
      const range = ui.dialog("HTTP Port");
      await range.waitFor();
      const first = ui.field(range, "FirstPort");
      // In list order P+6, P+9, P+7: one above the running maximum, counting each device.
      assert.equal(await first.inputValue(), String(PORTS + 11), "prefilled with the proposal");

      // Only digits (and a leading minus) up to 65535 stay as they are typed.
      await first.fill("");
      await first.pressSequentially("6a5x5");
      assert.equal(await first.inputValue(), "655");
      await first.pressSequentially("39");
      assert.equal(await first.inputValue(), "6553", "65539 is above 65535: its last digit is undone");

      // Three devices from 65534 would pass 65535: refused with the limit.
      await first.fill("65534");
      await ui.button(range, "Ok").click();
      await ui.answerMessage("Invalid Port Number<br>You have 3 instances.<br>The first port must be less than or equal to 65532", "Ok");
      assert.deepEqual(devices.map((uuid) => stored(system, uuid).HttpPort), [PORTS + 6, PORTS + 9, PORTS + 7]);

      await first.fill("");
      await ui.button(range, "Ok").click();
      await ui.answerMessage(INVALID_PARAMETERS, "Ok");

      const base = PORTS + 12;
      await first.fill(String(base));
      await ui.button(range, "Ok").click();
      await range.waitFor({ state: "hidden", timeout: 20000 });
      await poll("the ports renumbered in list order", () =>
        devices.every((uuid, index) => stored(system, uuid).HttpPort === base + index));
      await poll("the proposal after them", async () => (await ui.state()).currentHttpPort === base + 3);
      // Every card's link is opened again on its engine's new port.
      for (const [index, uuid] of devices.entries()) {
        await poll(`${uuid}'s engine on ${base + index}`, async () =>
          (await ui.card(uuid).getAttribute("data-link")) === "open" &&
          (await ui.engineGet(uuid, { processorname: null })).get?.processorname !== undefined, { timeout: 30000 });
      }
    },
  },

  {
    name: "removal mode removes the selected devices",
    async run(t) {
      const { system } = t;
      await system.start();
      const [one, two, three] = ["One", "Two", "Three"].map((name, index) => system.addDevice({ name, port: PORTS + 13 + index }));
      const ui = await openAdminPage(t, await system.startManager());
      await ui.expectShown([one, two, three], "three devices");
      const shown = async (ids) => Object.fromEntries(await Promise.all(ids.map(async (id) => [id, await ui.header(id).isVisible()])));
      const selected = (uuid) => ui.card(uuid).evaluate((card) => card.classList.contains("qz-selected"));
      const buttons = ["qz-add", "qz-remove", "qz-remove-selected", "qz-remove-cancel"];

      await ui.header("qz-remove").click();
      await poll("the selection mode's buttons", async () => JSON.stringify(await shown(buttons)) ===
        JSON.stringify({ "qz-add": false, "qz-remove": false, "qz-remove-selected": true, "qz-remove-cancel": true }));
      assert.equal(await ui.header("qz-remove-selected").isEnabled(), false, "nothing selected yet");
      await ui.card(one).click();
      assert.equal(await selected(one), true);
      assert.equal(await ui.header("qz-remove-selected").isEnabled(), true);
      await ui.card(one).click();
      assert.equal(await selected(one), false, "a second click deselects");
      assert.equal(await ui.header("qz-remove-selected").isEnabled(), false);
      // The footer's icons do not open the setup while selecting.
      await ui.card(two).locator(".qz-device-settings").click();
      assert.equal(await ui.dialog("Setup Instance").isVisible(), false);

      // "Cancel" in the question leaves the selection mode, removing nothing.
      await ui.card(one).click();
      await ui.header("qz-remove-selected").click();
      await ui.answerMessage("Do you really want to delete all selected devices?", "Cancel");
      assert.equal(system.deviceKeys().length, 3);
      await poll("the selection mode left by the question's Cancel", async () => JSON.stringify(await shown(buttons)) ===
        JSON.stringify({ "qz-add": true, "qz-remove": true, "qz-remove-selected": false, "qz-remove-cancel": false }));
      assert.equal(await selected(one), false);

      // "Ok" removes the selected ones: their nodes and keys, then their cards.
      await ui.header("qz-remove").click();
      for (const uuid of [one, three]) await ui.card(uuid).click();
      assert.equal(await selected(two), false);
      await ui.header("qz-remove-selected").click();
      await ui.answerMessage("Do you really want to delete all selected devices?", "Ok");
      await poll("the two devices gone from the store", () => JSON.stringify(system.deviceKeys()) === JSON.stringify([two]), { timeout: 60000 });
      await poll("their cards gone", async () => JSON.stringify(await ui.cardOrder()) === JSON.stringify([two]));
      await poll("the selection mode left", async () => JSON.stringify(await shown(buttons)) ===
        JSON.stringify({ "qz-add": true, "qz-remove": true, "qz-remove-selected": false, "qz-remove-cancel": false }));

      // The "Cancel" button leaves it too, and the last removal hides "Remove Device".
      await ui.header("qz-remove").click();
      await ui.header("qz-remove-cancel").click();
      await poll("the selection mode left by Cancel", async () => (await shown(["qz-add"]))["qz-add"]);
      await ui.header("qz-remove").click();
      await ui.card(two).click();
      await ui.header("qz-remove-selected").click();
      await ui.answerMessage("Do you really want to delete all selected devices?", "Ok");
      await poll("no device left", () => system.deviceKeys().length === 0, { timeout: 60000 });
      await poll('"Remove Device" hidden', async () => !(await ui.header("qz-remove").isVisible()));
    },
  },

  {
    name: "theme and refresh rate survive a restart of the manager",
    async run(t) {
      const { system } = t;
      await system.start();
      const playing = system.addDevice({ name: "Studio A", port: PORTS + 16 });
      system.addDevice({ name: "Studio B", port: PORTS + 17 });
      await system.play(playing);  // levels on the screenshots
      // An older theme name and a rate not in the list, as an older manager left them.
      system.writeUserFile({ Theme: "tolvix_white", RefreshRate: 35 });
      let manager = await system.startManager();
      let ui = await openAdminPage(t, manager);
      let state = await ui.state();
      assert.equal(state.theme, "round_white");
      assert.equal(state.refreshRate, 20);
      assert.deepEqual(await ui.page.evaluate(() => [localStorage.getItem("theme"), localStorage.getItem("refreshrate")]),
        ["round_white", "20"]);

      await ui.header("qz-setup").click();
      const setup = ui.dialog("Setup");
      await setup.waitFor();
      await ui.tab(setup, "Display").click();
      const theme = setup.locator("select[name=theme]");
      const rate = setup.locator("select[name=refreshrate]");
      assert.equal(await theme.inputValue(), "round_white");
      assert.equal(await theme.evaluate((select) => select.selectedOptions[0].textContent), "Round White");
      assert.ok(await setup.getByText("Round White", { exact: true }).filter({ visible: true }).count() > 0,
        "the theme's name is shown");
      assert.deepEqual(await theme.evaluate((select) => [...select.options].map((o) => [o.textContent, o.value])), [
        ["Round Dark ", "round_dark"], ["Round White", "round_white"], ["Square Dark", "square_dark"], ["Square White", "square_white"]]);
      assert.equal(await rate.inputValue(), "20");

      // Each theme, with the cards rebuilt under it and live again.
      for (const path of ["round_dark", "round_white", "square_dark", "square_white"]) {
        await ui.tab(setup, "Display").click();
        await theme.selectOption(path, { force: true });
        await poll(`the theme ${path}`, async () => (await ui.state()).theme === path);
        assert.equal(await ui.page.evaluate(() => localStorage.getItem("theme")), path);
        await ui.button(setup, "Close").click();
        await poll("the cards back and live", async () => {
          const presets = await ui.page.$$eval("#qz-devices .qz-device-preset", (all) => all.map((e) => e.textContent.trim()));
          return presets.length === 2 && presets.every((name) => name === "Neutral");
        });
        await t.screenshot(ui.page, `admin-theme-${path}`);
        await ui.header("qz-setup").click();
        await setup.waitFor();
      }
      await theme.selectOption("square_dark", { force: true });
      await poll("square_dark in the state", async () => (await ui.state()).theme === "square_dark");
      await rate.selectOption("100", { force: true });
      await poll("the rate in the state", async () => (await ui.state()).refreshRate === 100);
      assert.equal(await ui.page.evaluate(() => localStorage.getItem("refreshrate")), "100");

      assert.equal(await system.stopManager(manager), 0);
      assert.deepEqual(system.readUserFile().parameters, { Theme: "square_dark", RefreshRate: 100 });

      // A new run and a browser profile without local storage: the manager's values come back.
      manager = await system.startManager();
      ui = await openAdminPage(t, manager);
      state = await ui.state();
      assert.equal(state.theme, "square_dark");
      assert.equal(state.refreshRate, 100);
      await ui.header("qz-setup").click();
      await ui.dialog("Setup").waitFor();
      assert.equal(await ui.dialog("Setup").locator("select[name=theme]").inputValue(), "square_dark");
      assert.equal(await ui.dialog("Setup").locator("select[name=refreshrate]").inputValue(), "100");
    },
  },

  {
    name: "live meters follow the engines and the service's state",
    async run(t) {
      const { system } = t;
      await system.start();
      const a = system.addDevice({ name: "Studio A", port: PORTS + 18 });
      const b = system.addDevice({ name: "Studio B", port: PORTS + 19 });
      const ui = await openAdminPage(t, await system.startManager());
      // The page starts with "Service Stopped" until the manager reports the state.
      await poll('"Service Running"', async () => (await ui.serviceText()) === "Service Running");
      assert.equal(await ui.serviceLed(), "on");
      for (const uuid of [a, b]) {
        await poll(`${uuid}'s link open`, async () => (await ui.card(uuid).getAttribute("data-link")) === "open", { timeout: 30000 });
      }
      // Silence: the input meter shows the gate's standby.
      await poll("standby on the silent input", async () => (await ui.meter(a, "in")).standby === "true");

      // A tone that keeps changing level: both meters of that card move, standby goes off.
      const player = await system.play(a);
      await ui.meterMoves(a, "in");
      await ui.meterMoves(a, "out");
      await poll("standby off while it plays", async () => (await ui.meter(a, "in")).standby === "false");
      const drawn = await ui.meter(a, "out");
      for (const key of ["value", "hold", "vu"]) assert.match(drawn[key] ?? "", /^-?\d+\.\d$/, `${key}: one decimal`);
      assert.ok(Number(drawn.hold) >= Number(drawn.value), JSON.stringify(drawn));
      assert.equal(await ui.card(a).locator(".qz-device-alert").isVisible(), false);
      await t.screenshot(ui.page, "admin-mode");

      // The service stops: the footer says so and every card shows the alert.
      system.stopService();
      await poll('"Service Stopped"', async () => (await ui.serviceText()) === "Service Stopped");
      assert.equal(await ui.serviceLed(), "off");
      for (const uuid of [a, b]) {
        const alert = ui.card(uuid).locator(".qz-device-alert");
        await poll(`${uuid}'s alert`, () => alert.isVisible(), { timeout: 30000 });
        const text = await alert.textContent();
        assert.ok(text.includes("Unable to connect to the instance!") && text.includes("Check that the service is started."), text);
        assert.equal(await ui.card(uuid).getAttribute("data-link"), "closed");
      }
      await t.screenshot(ui.page, "admin-mode-service-stopped");

      // Started again: the links come back by themselves and the meters move again.
      system.startService();
      await poll('"Service Running"', async () => (await ui.serviceText()) === "Service Running");
      assert.equal(await ui.serviceLed(), "on");
      for (const uuid of [a, b]) {
        await poll(`${uuid}'s link open again`, async () => (await ui.card(uuid).getAttribute("data-link")) === "open", { timeout: 30000 });
        await poll(`${uuid}'s alert gone`, async () => !(await ui.card(uuid).locator(".qz-device-alert").isVisible()));
      }
      await ui.meterMoves(a, "in", 3, 30000);
      await player.stop();
    },
  },

  {
    name: "an ordinary user's manager shows the devices and offers to restart as administrator",
    async run(t) {
      const { system } = t;
      await system.start();
      const a = system.addDevice({ name: "Studio A", port: PORTS + 20 });
      const b = system.addDevice({ name: "Studio B", port: PORTS + 21 });
      // An administrator's manager runs at the same time, with a page of its own.
      const admin = await system.startManager();
      await openAdminPage(t, admin);
      const user = await system.startManager(NOBODY);
      assert.notEqual(user.port, admin.port);
      const ui = await new ManagerPage(await t.openPage(user)).ready();
      // The page starts with "Service Stopped" until the manager reports the state.
      await poll('"Service Running"', async () => (await ui.serviceText()) === "Service Running");
      await ui.expectShown([a, b], "the devices");
      for (const uuid of [a, b]) {
        await poll(`${uuid}'s link open`, async () => (await ui.card(uuid).getAttribute("data-link")) === "open", { timeout: 30000 });
      }
      await poll("Studio A's name line", async () => (await ui.cardName(a)) === "Studio A");
      await t.screenshot(ui.page, "normal-mode");

      const question = (reason) => `You need Administrator rights ${reason}.<br>Do you want to start as Administrator?`;
      const asks = [
        ["to add a new device", () => ui.header("qz-add").click()],
        ["to remove a device", () => ui.header("qz-remove").click()],
        ["to access device Setup", () => ui.card(a).locator(".qz-device-settings").click()],
      ];
      for (const [reason, act] of asks) {
        await act();
        await ui.answerMessage(question(reason), "Cancel");
      }
      assert.equal(await ui.dialog("Add New Instance").isVisible(), false);
      assert.deepEqual(system.deviceKeys().sort(), [a, b].sort(), "nothing changed");

      // The Setup dialog shows its Display tab; the tab list asks first.
      await ui.header("qz-setup").click();
      const setup = ui.dialog("Setup");
      await setup.waitFor();
      assert.ok(await setup.locator("select[name=theme]").count() > 0);
      await ui.tab(setup, "Rights").click();
      await ui.answerMessage(question("to access Setup"), "Cancel");
      assert.equal(await ui.button(setup, "Set").isVisible(), false, "no password button for an ordinary user");
    },
  },

  {
    name: "names and processor names with markup show as text",
    async run(t) {
      const { system } = t;
      await system.start();
      const markup = '<img src=x onerror="window.__injected=1">';
      const group = "<b>loud</b>";
      system.setText(GLOBAL_PARAMETERS, "Groups", group);
      const device = system.addDevice({ name: markup, port: PORTS + 22, groups: group });
      const ui = await openAdminPage(t, await system.startManager());
      await poll("the card's name line", async () => (await ui.cardName(device)) === markup);
      // The service gives the engine the same name: the page gets it back as the processor name.
      await poll("the engine's processor name", async () =>
        (await ui.engineGet(device, { processorname: null })).get?.processorname === markup, { timeout: 30000 });
      await poll("the link open", async () => (await ui.card(device).getAttribute("data-link")) === "open", { timeout: 30000 });
      assert.equal(await ui.cardName(device), markup);
      assert.equal(await ui.card(device).locator(".qz-device-group").getAttribute("title"), `Groups: ${group}`);
      assert.equal(await ui.page.locator("#qz-groups .qz-group").count(), 1);

      // Also in the setup dialog's field and in an error message that repeats the name.
      const setup = await openDeviceSetup(ui, device);
      assert.equal(await ui.field(setup, "Name").inputValue(), markup);
      await ui.button(setup, "Close").click();
      await ui.header("qz-add").click();
      const add = ui.dialog("Add New Instance");
      await add.waitFor();
      await ui.field(add, "Name").fill(markup);
      await ui.button(add, "Ok").click();
      assert.ok((await ui.messageHtml()).startsWith("Failed to add Instance<br>"));
      await ui.button(ui.message(), "Ok").click();

      assert.equal(await ui.page.evaluate(() => window.__injected), undefined, "no markup ran");
      assert.equal(await ui.page.locator('img[src="x"], #qz-devices b, #qz-groups b').count(), 0, "no markup became elements");
    },
  },
];

// The test's time-out is 900 s; the run stops everything before it.
const ok = await runScenarios(scenarios, { chromium, chromiumPath, bin, artefacts, budgetMs: 840000 });
process.exit(ok ? 0 : 1);
