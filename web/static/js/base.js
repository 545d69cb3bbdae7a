// The page's logic common to both modes: the page state, reloading parameters and devices, the
// device cards with their data links, the filter, the service footer and the page start. The
// mode's scripts (baseelevated.js or basenonelevated.js, dialogelevated.js or
// dialognoelevated.js) fill VDM.mode with the header's and the dialogs' actions.
// Runs on the page's one thread.
"use strict";

(function ($, VDM) {
    const state = {
        parameters: null,
        userparameters: null,
        userLoaded: false,
        groups: [],
        selectedGroup: "",
        currentFilter: "",
        currentHttpPort: undefined,
        devices: [],
        cards: new Map(),
        removalMode: false,
        devicesCall: 0,
    };
    VDM.state = state;
    VDM.mode = VDM.mode || {};

    const $id = (id) => document.getElementById(id);
    // After an ERROR answer whose message was acknowledged, how long until the link asks again.
    const ERROR_RETRY_MS = 2000;

    // ---- Device cards -----------------------------------------------------------------------

    function DeviceCard(device) {
        this.device = device;
        this.controls = [];
        this.blinkTimer = null;
        this.badgeShown = false;
        this.operate = true;
        this.errorAcknowledged = false;

        const element = $id("qz-device-template").content.firstElementChild.cloneNode(true);
        this.element = element;
        element.dataset.uuid = device.UUID;
        element.style.display = "none";
        this.nameElement = element.querySelector(".qz-device-name");
        this.bypassElement = element.querySelector(".qz-device-bypass");
        this.alertElement = element.querySelector(".qz-device-alert");
        this.liveElement = element.querySelector(".qz-device-live");
        this.nameElement.textContent = device.Name;

        const binding = new VDM.QzBinding();
        this.binding = binding;
        const name = new VDM.QzText(this.nameElement);
        const preset = new VDM.QzText(element.querySelector(".qz-device-preset"));
        const vu = VDM.config.vuInOut || {};
        const meterOptions = {
            min: Number(vu.Min), max: Number(vu.Max), stepMinor: Number(vu.StepMinor), stepMajor: Number(vu.StepMajor),
            precision: 1, bottomText: "-99.9", channels: vu.Channels || "",
        };
        const input = new VDM.QzVuMeter(element.querySelector('.qz-vumeter[data-meter="in"]'),
            Object.assign({}, meterOptions, { warn: Number(vu.InValueWarnth) || 0, standby: true }));
        const output = new VDM.QzVuMeter(element.querySelector('.qz-vumeter[data-meter="out"]'),
            Object.assign({}, meterOptions, { warn: 0, standby: false }));
        this.controls.push(name, preset, input, output);

        binding.bind("processorname", (value) => {
            if (typeof value !== "string") return;
            name.set(value);
            if (this.device.Name !== value) {
                this.device.Name = value;
                if (VDM.mode.deviceRenamed) VDM.mode.deviceRenamed(this.device.UUID, value);
            }
        });
        binding.bind("settings.general.operate", (value) => this.setOperate(value !== false));
        binding.bind("presetinfo.name", (value) => preset.set(value));
        binding.bind("vu.in.standby", (value) => input.set({ standby: value === true }));
        binding.bind("vu.in.vu.pk", (value) => input.set({ value }));
        binding.bind("vu.in.vu.hold", (value) => input.set({ hold: value }));
        binding.bind("vu.in.vu.vu", (value) => input.set({ vu: value }));
        binding.bind("vu.out.vu.pk", (value) => output.set({ value }));
        binding.bind("vu.out.vu.hold", (value) => output.set({ hold: value }));
        binding.bind("vu.out.vu.vu", (value) => output.set({ vu: value }));

        const panels = element.querySelector(".qz-device-panels");
        if (VDM.config.stream) this.controls.push(...VDM.streamPanel.build(panels, binding));
        if (VDM.config.kantar) this.controls.push(...VDM.kantarPanel.build(panels, binding));
        if (!VDM.config.stream && !VDM.config.kantar) panels.remove();

        this.footer = VDM.deviceFooter.build(element.querySelector(".qz-device-footer"), this);
        this.footer.setGroup(device.Groups);

        element.addEventListener("click", () => {
            if (state.removalMode) {
                element.classList.toggle("qz-selected");
                VDM.mode.selectionChanged();
                return;
            }
            VDM.call("go_openDevice", Number(this.device.HttpPort)).catch(() => {});
        });

        this.link = null;
        this.openLink();
    }

    DeviceCard.prototype.openLink = function () {
        if (this.link) this.link.close();
        const card = this;
        const link = new VDM.QzDataLink(this.device.UUID, {
            request: VDM.jsonCommand.subscription,
            refreshRate: VDM.style.refreshRate,
            handlers: {
                onOpen: function () {
                    card.errorAcknowledged = false;
                    card.element.dataset.link = "open";
                    VDM.show(card.alertElement, false);
                    VDM.show(card.liveElement, true);
                },
                onClose: function () {
                    card.element.dataset.link = "closed";
                    VDM.show(card.liveElement, false);
                },
                onError: function () {
                    VDM.show(card.liveElement, false);
                    VDM.show(card.alertElement, true);
                },
                onAnswer: function (answer) {
                    if ("ERROR" in answer) {
                        link.hold();
                        const lines = VDM.jsonCommand.errorMessage(answer.ERROR);
                        if (card.errorAcknowledged) {
                            // The same failure again right after its message: an engine that
                            // refuses every request would otherwise put up a box after each "Ok".
                            console.error("data link " + card.device.UUID + ": " + lines.filter((p) => p !== VDM.BR).join(": "));
                            setTimeout(() => link.resume(VDM.jsonCommand.getAll()), ERROR_RETRY_MS);
                            return;
                        }
                        VDM.message(lines, ["Ok"]).then(function () {
                            card.errorAcknowledged = true;
                            link.resume(VDM.jsonCommand.getAll());
                        });
                        return;
                    }
                    card.errorAcknowledged = false;
                    if (answer.change) card.binding.apply(answer.change);
                    if (answer.get) card.binding.apply(answer.get);
                },
                onNotJson: function (text) {
                    console.log("data link " + card.device.UUID + ": not JSON: " + text);
                },
            },
        });
        this.link = link;
        this.element.dataset.link = "closed";
        link.open();
    };

    // false: the name line and the "FULL BYPASS" badge take turns every second.
    DeviceCard.prototype.setOperate = function (operate) {
        if (operate === this.operate) return;
        this.operate = operate;
        if (this.blinkTimer !== null) {
            clearInterval(this.blinkTimer);
            this.blinkTimer = null;
        }
        this.badgeShown = !operate;
        this.showBadge();
        if (!operate) {
            this.blinkTimer = setInterval(() => {
                this.badgeShown = !this.badgeShown;
                this.showBadge();
            }, 1000);
        }
    };

    DeviceCard.prototype.showBadge = function () {
        VDM.show(this.bypassElement, this.badgeShown);
        VDM.show(this.nameElement, !this.badgeShown);
    };

    DeviceCard.prototype.update = function (device) {
        const portChanged = Number(device.HttpPort) !== Number(this.device.HttpPort);
        this.device = device;
        this.controls[0].set(device.Name);
        this.footer.setGroup(device.Groups);
        if (portChanged) this.openLink();
    };

    DeviceCard.prototype.setRefreshRate = function (rate) {
        if (this.link) this.link.setRefreshRate(rate);
    };

    DeviceCard.prototype.dispose = function () {
        if (this.link) this.link.close();
        this.link = null;
        if (this.blinkTimer !== null) clearInterval(this.blinkTimer);
        for (const control of this.controls) control.dispose();
        this.element.remove();
    };

    VDM.removeAllCards = function () {
        for (const card of state.cards.values()) card.dispose();
        state.cards.clear();
    };

    // ---- Devices ----------------------------------------------------------------------------

    // The port proposed for the next device.
    VDM.proposePort = function (devices, portBase) {
        if (!Array.isArray(devices) || devices.length === 0) return portBase;
        let proposal;
        for (const device of devices) {
            const port = Number(device.HttpPort);
            if (proposal === undefined || !(proposal > port)) proposal = port;
            proposal += 1;
        }
        return proposal;
    };

    function applyDevices(devices) {
        const list = Array.isArray(devices) ? devices.filter((d) => d && typeof d === "object") : [];
        state.devices = list;
        state.currentHttpPort = VDM.proposePort(list, Number(VDM.config.portBase));
        if (list.length === 0) {
            VDM.removeAllCards();
            if (state.removalMode && VDM.mode.leaveRemoval) VDM.mode.leaveRemoval();
            VDM.show($id("qz-remove"), false);
        } else if (!state.removalMode) {
            VDM.show($id("qz-remove"), true);
        }
        const container = $id("qz-devices");
        const seen = new Set();
        for (const device of list) {
            const uuid = String(device.UUID);
            seen.add(uuid);
            let card = state.cards.get(uuid);
            if (card) {
                card.update(device);
            } else {
                if (!device.Name) continue;
                card = new DeviceCard(device);
                state.cards.set(uuid, card);
            }
            container.appendChild(card.element);
        }
        for (const [uuid, card] of Array.from(state.cards)) {
            if (!seen.has(uuid)) {
                card.dispose();
                state.cards.delete(uuid);
            }
        }
        VDM.applyFilter();
        if (VDM.mode.devicesChanged) VDM.mode.devicesChanged();
    }

    document.ReloadDevices = function () {
        const call = ++state.devicesCall;
        return VDM.call("go_getAllDevices").then(
            function (devices) {
                if (call === state.devicesCall) applyDevices(devices);
            },
            function () {}
        );
    };

    VDM.deviceByUuid = function (uuid) {
        return state.devices.find((d) => d.UUID === uuid) || null;
    };

    // ---- Parameters and groups --------------------------------------------------------------

    VDM.groupsFromText = function (text) {
        if (typeof text !== "string" || text === "") return [];
        return text.split(",").filter((name) => name !== "").map((name) => ({ Id: name, Name: name }));
    };

    VDM.groupNames = function () {
        return state.groups.map((g) => g.Name);
    };

    // Every store counts, so that a reading of the user parameters that crossed it is asked again.
    let userStores = 0;

    VDM.storeUserParameters = function () {
        ++userStores;
        return VDM.call("go_setUserAllParameters", state.userparameters).catch(() => {});
    };

    // The user parameters as the manager holds them. A reading asked for before a store of the
    // page's own may answer with the values before it (a group chosen while the parameters were
    // being read again): such a reading is asked again, after the store, which the manager
    // handles first.
    function readUserParameters() {
        const storesBefore = userStores;
        return VDM.call("go_getUserAllParameters").then(function (user) {
            return userStores === storesBefore ? user : readUserParameters();
        });
    }

    function normalUser(user) {
        const u = user && typeof user === "object" ? user : {};
        return {
            SelectedGroups: typeof u.SelectedGroups === "string" ? u.SelectedGroups : "",
            ActiveGroups: u.ActiveGroups === true,
            ActiveSearch: u.ActiveSearch === true,
            Search: typeof u.Search === "string" ? u.Search : "",
        };
    }

    function loadUser(user) {
        state.userparameters = normalUser(user);
        state.selectedGroup = VDM.firstOfList(state.userparameters.SelectedGroups);
        const names = VDM.groupNames();
        if ((names.length > 0 && state.selectedGroup !== "" && !names.includes(state.selectedGroup)) ||
            (names.length === 0 && state.selectedGroup !== "")) {
            state.selectedGroup = "";
            state.userparameters.SelectedGroups = "";
            VDM.storeUserParameters();
        }
        state.userLoaded = true;
        VDM.fillGroupFilter();
        $id("qz-groups-toggle").classList.toggle("qz-on", state.userparameters.ActiveGroups);
        $id("qz-search-toggle").classList.toggle("qz-on", state.userparameters.ActiveSearch);
        $id("qz-search").value = state.userparameters.Search;
        state.currentFilter = state.userparameters.Search.toUpperCase();
        VDM.applyFilter();
    }

    document.ReloadParameters = function () {
        return VDM.call("go_getAllParameters")
            .then(function (parameters) {
                state.parameters = parameters && typeof parameters === "object" ? parameters : {};
                state.groups = VDM.groupsFromText(state.parameters.Groups);
                if (VDM.mode.parametersChanged) VDM.mode.parametersChanged();
            }, function () {})
            .then(readUserParameters)
            .then(loadUser, function () {});
    };

    // The header's group filter: one check box per group, the selected one checked.
    VDM.fillGroupFilter = function () {
        const list = $id("qz-groups");
        list.replaceChildren();
        for (const group of state.groups) {
            const item = document.createElement("div");
            item.className = "qz-group";
            item.dataset.group = group.Name;
            const label = document.createElement("label");
            const box = document.createElement("input");
            box.type = "checkbox";
            box.checked = group.Name === state.selectedGroup;
            const text = document.createElement("span");
            text.className = "qz-group-label";
            text.textContent = group.Name;
            label.append(box, text);
            const rename = document.createElement("button");
            rename.type = "button";
            rename.className = "qz-group-rename";
            rename.title = "Rename";
            rename.textContent = "\u270E";
            const remove = document.createElement("button");
            remove.type = "button";
            remove.className = "qz-group-delete";
            remove.title = "Delete";
            remove.textContent = "\u2715";
            item.append(label, rename, remove);
            list.appendChild(item);

            box.addEventListener("change", function () {
                state.selectedGroup = box.checked ? group.Name : "";
                for (const other of list.querySelectorAll("input[type=checkbox]")) {
                    if (other !== box) other.checked = false;
                }
                state.userparameters.SelectedGroups = state.selectedGroup;
                VDM.storeUserParameters();
                VDM.applyFilter();
            });
            rename.addEventListener("click", () => VDM.mode.renameGroup(group.Name));
            remove.addEventListener("click", () => VDM.mode.deleteGroup(group.Name));
        }
        VDM.show(list, state.groups.length > 0);
    };

    // ---- Filter ------------------------------------------------------------------------------

    VDM.applyFilter = function () {
        const user = state.userparameters;
        const groupOn = user !== null && user.ActiveGroups && state.groups.length > 0;
        const searchOn = user !== null && user.ActiveSearch && state.currentFilter !== "";
        for (const card of state.cards.values()) {
            let shown = state.userLoaded;
            if (shown && groupOn && state.selectedGroup !== "") {
                shown = VDM.firstOfList(card.device.Groups) === state.selectedGroup;
            }
            if (shown && searchOn) {
                shown = String(card.device.Name).toUpperCase().includes(state.currentFilter);
            }
            VDM.show(card.element, shown);
            // A card out of sight is never removed by mistake.
            if (!shown) card.element.classList.remove("qz-selected");
        }
        if (state.removalMode && VDM.mode.selectionChanged) VDM.mode.selectionChanged();
    };

    // Empties the search field and its filter; the stored search text stays.
    VDM.clearSearch = function () {
        $id("qz-search").value = "";
        state.currentFilter = "";
        VDM.applyFilter();
    };

    function bindFilter() {
        $id("qz-groups-toggle").addEventListener("click", function () {
            if (!state.userparameters) return;
            state.userparameters.ActiveGroups = !state.userparameters.ActiveGroups;
            this.classList.toggle("qz-on", state.userparameters.ActiveGroups);
            VDM.storeUserParameters();
            VDM.applyFilter();
        });
        $id("qz-search-toggle").addEventListener("click", function () {
            if (!state.userparameters) return;
            state.userparameters.ActiveSearch = !state.userparameters.ActiveSearch;
            this.classList.toggle("qz-on", state.userparameters.ActiveSearch);
            VDM.storeUserParameters();
            VDM.applyFilter();
        });
        const search = $id("qz-search");
        const searchChanged = function () {
            if (!state.userparameters) return;
            state.currentFilter = search.value.toUpperCase();
            if (state.userparameters.Search !== search.value) {
                state.userparameters.Search = search.value;
                VDM.storeUserParameters();
            }
            VDM.applyFilter();
        };
        search.addEventListener("keyup", searchChanged);
        // The field's own clear button and pasting or cutting with the mouse.
        search.addEventListener("search", searchChanged);
        search.addEventListener("input", function () {
            if (search.value === "") searchChanged();
        });
    }

    // ---- Service, header, start -------------------------------------------------------------

    document.ServiceRunning = function (running) {
        const on = running === true;
        const led = $id("qz-service-led");
        led.classList.toggle("qz-led-on", on);
        led.classList.toggle("qz-led-off", !on);
        VDM.setText($id("qz-service-text"), on ? "Service Running" : "Service Stopped");
    };

    VDM.setRefreshRate = function (rate) {
        VDM.style.refreshRate = rate;
        for (const card of state.cards.values()) card.setRefreshRate(rate);
    };

    window.vdmPageState = function () {
        return {
            currentHttpPort: state.currentHttpPort,
            selectedGroup: state.selectedGroup,
            currentFilter: state.currentFilter,
            groups: VDM.groupNames(),
            refreshRate: VDM.style.refreshRate,
            theme: VDM.style.theme,
        };
    };

    VDM.start = function () {
        state.currentHttpPort = Number(VDM.config.portBase);
        document.body.classList.add(VDM.config.isElevated ? "qz-elevated" : "qz-normal");
        // The card icons keep the browser's own tooltips: their title attributes stay as they are.
        $(".qz-logo").qztooltip();
        bindFilter();
        $id("qz-add").addEventListener("click", () => VDM.mode.addDevice());
        $id("qz-remove").addEventListener("click", () => VDM.mode.removeDevices());
        $id("qz-setup").addEventListener("click", () => VDM.mode.setup());
        $id("qz-log").addEventListener("click", () => VDM.call("go_openEventViewer").catch(() => {}));
        $id("qz-about").addEventListener("click", () => VDM.about());
        if (VDM.mode.init) VDM.mode.init();

        VDM.call("go_getServiceRunning").then(document.ServiceRunning, () => {});
        document.ReloadParameters();
        document.ReloadDevices();
    };
})(window.jQuery, window.VDM);
