// Administrator mode's dialogs: adding a device, a device's setup, the Setup dialog with its
// Display, Rights and Tools tabs, the administrator passwords and the HTTP port range.
// Passwords typed here go to the manager once; the fields are emptied whenever a dialog closes.
// Runs on the page's one thread.
"use strict";

(function ($, VDM) {
    const state = VDM.state;
    const mode = VDM.mode;
    const INVALID = ["Missing or invalid paramaters"];

    function portField(name) {
        const input = VDM.form.textInput(name);
        input.inputMode = "numeric";
        input.maxLength = 6;
        VDM.guardPortField(input);
        return input;
    }

    // A modal dialog on `root`; `buttons` as jQuery UI takes them. Destroyed when closed.
    function openDialog(root, options) {
        const dialog = $(root).qzdialog(Object.assign({ minWidth: 380 }, options, {
            close: function () {
                if (options.close) options.close();
                dialog.qzdialog("destroy");
                root.remove();
            },
        }));
        dialog.qzdialog("open");
        return dialog;
    }

    function section(title) {
        const box = document.createElement("fieldset");
        box.className = "qz-section";
        const legend = document.createElement("legend");
        legend.textContent = title;
        box.appendChild(legend);
        return box;
    }

    function checkNameAndPort(name, portText) {
        const port = VDM.portNumber(portText);
        if (name.trim() === "" || port === null) return null;
        return port;
    }

    function learnGroup(name) {
        if (name && !VDM.groupNames().includes(name)) return mode.addGlobalGroup(name);
        return Promise.resolve(true);
    }

    // ---- Add New Instance ----------------------------------------------------------------------

    mode.addDevice = function () {
        VDM.clearSearch();
        const root = document.createElement("form");
        root.className = "qz-form";
        const name = VDM.form.textInput("Name");
        name.value = "My Radio Name";
        const port = portField("HttpPort");
        VDM.setPortField(port, state.currentHttpPort);
        port.readOnly = state.devices.length > 0;
        const groupsBox = document.createElement("div");
        root.append(VDM.form.field("Name", name), VDM.form.field("HTTP Port", port), VDM.form.field("Groups", groupsBox));
        const groups = new VDM.GroupChooser(groupsBox);
        groups.fill(state.selectedGroup);
        root.addEventListener("submit", (event) => event.preventDefault());

        let busy = false;
        const dialog = openDialog(root, {
            title: "Add New Instance",
            buttons: [
                {
                    text: "Ok",
                    click: async function () {
                        if (busy) return;
                        const httpPort = checkNameAndPort(name.value, port.value);
                        if (httpPort === null) {
                            VDM.message(INVALID, ["Ok"]);
                            return;
                        }
                        const group = groups.selected();
                        busy = true;
                        try {
                            await VDM.call("go_addDevice", { UUID: "", Name: name.value, AdminPassword: "", Groups: group, HttpPort: httpPort });
                        } catch (error) {
                            busy = false;
                            VDM.message(["Failed to add Instance", VDM.BR, error], ["Ok"]);
                            return;
                        }
                        await learnGroup(group);
                        dialog.qzdialog("close");
                        document.ReloadDevices();
                    },
                },
                { text: "Cancel", click: () => dialog.qzdialog("close") },
            ],
        });
    };

    // ---- Administrator password ----------------------------------------------------------------

    // `target`: null for the global password, else a device's UUID.
    function passwordDialog(target) {
        const device = target === null ? null : VDM.deviceByUuid(target);
        if (target !== null && !device) return;
        const stored = target === null ? state.parameters && state.parameters.AdminPassword : device.AdminPassword;
        const verb = stored ? "Change" : "Set";
        const title = target === null ? "Administrator - " + verb + " Password" : device.Name + " administrator - " + verb + " Password";
        const root = document.createElement("form");
        root.className = "qz-form";
        const first = VDM.form.textInput("Password", "password");
        const second = VDM.form.textInput("Password2", "password");
        first.autocomplete = second.autocomplete = "new-password";
        const note = document.createElement("div");
        note.className = "qz-note";
        note.textContent = "* Leave blank to remove the password";
        root.append(VDM.form.field("Enter Password *", first), VDM.form.field("Re-enter Password *", second), note);
        root.addEventListener("submit", (event) => event.preventDefault());
        const clear = () => {
            first.value = "";
            second.value = "";
        };
        const dialog = openDialog(root, {
            title: title,
            close: clear,
            buttons: [
                {
                    text: "Ok",
                    click: async function () {
                        if (first.value !== second.value) {
                            clear();
                            VDM.message(["The password is invalid!"], ["Ok"]);
                            return;
                        }
                        const password = first.value;
                        clear();
                        try {
                            if (target === null) {
                                await VDM.call("go_setAllParameters", Object.assign({}, state.parameters || {}, { AdminPassword: password }));
                            } else {
                                const current = VDM.deviceByUuid(target) || device;
                                await VDM.call("go_updateDevice", Object.assign({}, current, { AdminPassword: password }));
                            }
                        } catch (error) {
                            const head = target === null ? "Failed to update admin password" : "Failed to update admin password for device";
                            VDM.message([head, VDM.BR, " " + error], ["Ok"]);
                            return;
                        }
                        dialog.qzdialog("close");
                        if (target === null) document.ReloadParameters();
                        else document.ReloadDevices();
                    },
                },
                { text: "Cancel", click: () => dialog.qzdialog("close") },
            ],
        });
    }

    // ---- Setup Instance ------------------------------------------------------------------------

    let deviceDialog = null;

    mode.deviceSettings = function (uuid) {
        const device = VDM.deviceByUuid(uuid);
        if (!device) return;
        if (deviceDialog) deviceDialog.close(true);

        const root = document.createElement("form");
        root.className = "qz-form";
        const name = VDM.form.textInput("Name");
        const port = portField("HttpPort");
        const groupsBox = document.createElement("div");
        const configuration = section("Configuration");
        configuration.append(VDM.form.field("Name", name), VDM.form.field("HTTP Port", port), VDM.form.field("Groups", groupsBox));
        const rights = section("Rights");
        const passwordButton = document.createElement("button");
        passwordButton.type = "button";
        passwordButton.className = "qz-button qz-password-button";
        rights.appendChild(VDM.form.field("Administrator password", passwordButton));
        root.append(configuration, rights);
        root.addEventListener("submit", (event) => event.preventDefault());
        const groups = new VDM.GroupChooser(groupsBox);

        let current = device;
        let forced = false;
        let dialog = null;
        const setApply = (enabled) => {
            if (dialog) dialog.parent().find(".qz-apply").button("option", "disabled", !enabled);
        };
        const tracker = new VDM.FormTracker(root, setApply);
        const fill = () => {
            name.value = current.Name;
            VDM.setPortField(port, current.HttpPort);
            port.readOnly = state.devices.length > 1;
            groups.fill(VDM.firstOfList(current.Groups));
            VDM.setText(passwordButton, current.AdminPassword ? "Change" : "Set");
            tracker.reset();
        };
        passwordButton.addEventListener("click", () => passwordDialog(current.UUID));

        const apply = async function () {
            const httpPort = checkNameAndPort(name.value, port.value);
            if (httpPort === null) {
                await VDM.message(INVALID, ["Ok"]);
                return false;
            }
            const group = groups.selected();
            // The administrator password goes back as it came, so applying never changes it.
            const record = { UUID: current.UUID, Name: name.value, HttpPort: httpPort, Groups: group, AdminPassword: current.AdminPassword };
            try {
                await VDM.call("go_updateDevice", record);
            } catch (error) {
                await VDM.message(["Failed to update Instance", VDM.BR, error], ["Ok"]);
                return false;
            }
            await learnGroup(group);
            current = Object.assign({}, current, record);
            tracker.reset();
            document.ReloadDevices();
            return true;
        };

        const close = async function () {
            if (!forced && tracker.changed()) {
                const answer = await VDM.message(["Changes have not been applied.", VDM.BR, "Do you want to apply them now?"], ["Yes", "No", "Cancel"]);
                if (answer === "Yes") {
                    if (!(await apply())) return;
                } else if (answer !== "No") {
                    return;
                }
            }
            forced = true;
            dialog.qzdialog("close");
        };

        dialog = openDialog(root, {
            title: "Setup Instance",
            minWidth: 420,
            beforeClose: function () {
                if (forced) return true;
                close();
                return false;
            },
            close: function () {
                if (deviceDialog && deviceDialog.root === root) deviceDialog = null;
            },
            buttons: [
                { text: "Apply", class: "qz-apply", click: () => apply() },
                { text: "Close", click: () => close() },
            ],
        });
        deviceDialog = {
            root: root,
            uuid: device.UUID,
            close: function (force) {
                forced = forced || force;
                dialog.qzdialog("close");
            },
            refresh: function () {
                const next = VDM.deviceByUuid(this.uuid);
                if (!next) {
                    this.close(true);
                    return;
                }
                const edited = tracker.changed();
                current = next;
                if (!edited) fill();
                else VDM.setText(passwordButton, current.AdminPassword ? "Change" : "Set");
            },
            renamed: function (newName) {
                const edited = name.value !== tracker.baseline.Name;
                current = Object.assign({}, current, { Name: newName });
                if (!edited) {
                    name.value = newName;
                    tracker.baseline.Name = newName;
                    setApply(tracker.changed());
                }
            },
        };
        fill();
    };

    mode.devicesChanged = function () {
        if (deviceDialog) deviceDialog.refresh();
    };

    mode.deviceRenamed = function (uuid, newName) {
        if (deviceDialog && deviceDialog.uuid === uuid) deviceDialog.renamed(newName);
    };

    // ---- HTTP port range -----------------------------------------------------------------------

    function portRangeDialog() {
        const root = document.createElement("form");
        root.className = "qz-form";
        const first = portField("FirstPort");
        VDM.setPortField(first, state.currentHttpPort);
        root.appendChild(VDM.form.field(["Enter HTTP Port", VDM.BR, "used as first port (max is 65535)"], first));
        root.addEventListener("submit", (event) => event.preventDefault());
        const dialog = openDialog(root, {
            title: "HTTP Port",
            buttons: [
                {
                    text: "Ok",
                    click: async function () {
                        const port = VDM.portNumber(first.value);
                        if (port === null) {
                            VDM.message(INVALID, ["Ok"]);
                            return;
                        }
                        const cards = Array.from(state.cards.values());
                        const count = cards.length;
                        if (port + count > 65535) {
                            VDM.message(["Invalid Port Number", VDM.BR, "You have " + count + " instances.", VDM.BR,
                                "The first port must be less than or equal to " + (65535 - count)], ["Ok"]);
                            return;
                        }
                        dialog.qzdialog("close");
                        for (let i = 0; i < count; ++i) {
                            const device = Object.assign({}, cards[i].device, { HttpPort: port + i });
                            try {
                                await VDM.call("go_updateDevice", device);
                            } catch (error) {
                                await VDM.message(["Failed to update Instance", VDM.BR, error], ["Ok"]);
                            }
                        }
                        document.ReloadDevices();
                    },
                },
                { text: "Cancel", click: () => dialog.qzdialog("close") },
            ],
        });
    }

    // ---- Setup ---------------------------------------------------------------------------------

    let setupDialog = null;

    mode.setup = function () {
        if (setupDialog) {
            setupDialog.dialog.qzdialog("open");
            return;
        }
        const frame = VDM.buildSetupFrame();
        const display = VDM.buildDisplayTab(frame.panels.Display);
        const passwordButton = document.createElement("button");
        passwordButton.type = "button";
        passwordButton.className = "qz-button qz-password-button";
        frame.panels.Rights.appendChild(VDM.form.field("Administrator password", passwordButton));
        passwordButton.addEventListener("click", () => passwordDialog(null));
        const rangeButton = document.createElement("button");
        rangeButton.type = "button";
        rangeButton.className = "qz-button";
        rangeButton.textContent = "Change";
        frame.panels.Tools.appendChild(VDM.form.field("Change HTTP port range", rangeButton));
        rangeButton.addEventListener("click", portRangeDialog);

        const dialog = $(frame.root).qzdialog({
            title: "Setup",
            minWidth: 480,
            buttons: [{ text: "Close", click: () => dialog.qzdialog("close") }],
            open: function () {
                display.refresh();
                setupDialog.accounts();
            },
        });
        $(frame.tabs).tabs().addClass("ui-tabs-vertical ui-helper-clearfix");
        display.init();
        setupDialog = {
            dialog: dialog,
            accounts: function () {
                const stored = state.parameters && state.parameters.AdminPassword;
                VDM.setText(passwordButton, stored ? "Change" : "Set");
            },
        };
        setupDialog.accounts();
        dialog.qzdialog("open");
    };

    mode.parametersChanged = function () {
        if (setupDialog) setupDialog.accounts();
    };
})(window.jQuery, window.VDM);
