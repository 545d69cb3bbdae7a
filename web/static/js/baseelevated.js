// Administrator mode's header and group actions: choosing devices to remove, and adding,
// renaming and deleting groups in the header's group filter. Runs on the page's one thread.
"use strict";

(function ($, VDM) {
    const state = VDM.state;
    const mode = VDM.mode;
    const $id = (id) => document.getElementById(id);

    function selectedCards() {
        return Array.from(state.cards.values()).filter((card) => card.element.classList.contains("qz-selected"));
    }

    mode.selectionChanged = function () {
        $id("qz-remove-selected").disabled = selectedCards().length === 0;
    };

    function setRemoval(on) {
        state.removalMode = on;
        document.body.classList.toggle("qz-removal", on);
        if (!on) for (const card of state.cards.values()) card.element.classList.remove("qz-selected");
        VDM.show($id("qz-add"), !on);
        VDM.show($id("qz-remove"), !on && state.devices.length > 0);
        VDM.show($id("qz-remove-selected"), on);
        VDM.show($id("qz-remove-cancel"), on);
        mode.selectionChanged();
    }

    mode.removeDevices = function () {
        VDM.clearSearch();
        setRemoval(true);
    };

    mode.leaveRemoval = function () {
        setRemoval(false);
    };

    function removeSelected() {
        const cards = selectedCards();
        if (cards.length === 0) return;
        VDM.message(["Do you really want to delete all selected devices?"], ["Ok", "Cancel"]).then(async function (answer) {
            if (answer !== "Ok") {
                // "Cancel" here leaves the choosing too, as the header's "Cancel" does.
                setRemoval(false);
                return;
            }
            for (const card of cards) {
                const uuid = card.device.UUID;
                try {
                    await VDM.call("go_removeDevice", uuid);
                } catch (error) {
                    await VDM.message(["Failed to remove device"], ["Ok"]);
                }
            }
            setRemoval(false);
            document.ReloadDevices();
        });
    }

    // ---- Groups ----------------------------------------------------------------------------

    function sortGroups() {
        state.groups.sort(function (a, b) {
            const x = a.Name.toUpperCase();
            const y = b.Name.toUpperCase();
            return x < y ? -1 : x > y ? 1 : 0;
        });
    }

    function storeGroups() {
        const parameters = Object.assign({}, state.parameters || {}, { Groups: VDM.groupNames().join(",") });
        state.parameters = parameters;
        return VDM.call("go_setAllParameters", parameters).catch(function () {
            document.ReloadParameters();
        });
    }

    // Adds a global group (as the filter's "Add" does); a known name is left as it is.
    mode.addGlobalGroup = function (raw) {
        const name = String(raw).trim();
        if (name === "" || !VDM.checkGroupName(name)) return Promise.resolve(false);
        if (VDM.groupNames().includes(name)) return Promise.resolve(true);
        state.groups.push({ Id: name, Name: name });
        sortGroups();
        VDM.fillGroupFilter();
        VDM.applyFilter();
        return storeGroups().then(() => true);
    };

    function devicesOfGroup(name) {
        return state.devices.filter((device) => VDM.firstOfList(device.Groups) === name);
    }

    function askName(title, value) {
        return new Promise(function (resolve) {
            const root = document.createElement("div");
            const input = VDM.form.textInput("Name");
            input.value = value;
            input.maxLength = 64;
            root.appendChild(VDM.form.field("Name", input));
            let answer = null;
            const dialog = $(root).qzdialog({
                title: title,
                minWidth: 320,
                buttons: [
                    { text: "Ok", click: () => { answer = input.value; dialog.qzdialog("close"); } },
                    { text: "Cancel", click: () => dialog.qzdialog("close") },
                ],
                close: function () {
                    dialog.qzdialog("destroy");
                    root.remove();
                    resolve(answer);
                },
            });
            dialog.qzdialog("open");
        });
    }

    mode.renameGroup = async function (oldName) {
        const typed = await askName("Rename Group", oldName);
        if (typed === null) return;
        const name = typed.trim();
        if (name === oldName) return;
        if (name === "") {
            await VDM.message(["The item cannot be empty"], ["Ok"]);
            return;
        }
        if (VDM.groupNames().includes(name)) {
            await VDM.message(["The item already exist"], ["Ok"]);
            return;
        }
        if (!VDM.checkGroupName(name)) return;
        const group = state.groups.find((g) => g.Name === oldName);
        if (!group) return;
        group.Id = name;
        group.Name = name;
        sortGroups();
        await storeGroups();
        if (state.selectedGroup === oldName) {
            state.selectedGroup = name;
            state.userparameters.SelectedGroups = name;
            VDM.storeUserParameters();
        }
        VDM.fillGroupFilter();
        for (const device of devicesOfGroup(oldName)) {
            await VDM.call("go_updateDevice", Object.assign({}, device, { Groups: name })).catch(() => {});
        }
        VDM.applyFilter();
    };

    mode.deleteGroup = async function (name) {
        const answer = await VDM.message(["Do you really want to delete this group?"], ["Ok", "Cancel"]);
        if (answer !== "Ok") return;
        if (state.selectedGroup === name) {
            state.selectedGroup = "";
            state.userparameters.SelectedGroups = "";
            VDM.storeUserParameters();
        }
        state.groups = state.groups.filter((g) => g.Name !== name);
        VDM.fillGroupFilter();
        await storeGroups();
        for (const device of devicesOfGroup(name)) {
            await VDM.call("go_updateDevice", Object.assign({}, device, { Groups: "" })).catch(() => {});
        }
        VDM.applyFilter();
    };

    const previousInit = mode.init;
    mode.init = function () {
        if (previousInit) previousInit();
        $id("qz-remove-selected").addEventListener("click", removeSelected);
        $id("qz-remove-cancel").addEventListener("click", () => setRemoval(false));
        const field = $id("qz-group-name");
        const add = function () {
            const name = field.value.trim();
            if (name === "") return;
            if (!VDM.checkGroupName(name)) return;
            field.value = "";
            mode.addGlobalGroup(name);
        };
        $id("qz-group-add").addEventListener("click", add);
        field.addEventListener("keydown", function (event) {
            if (event.key === "Enter") add();
        });
    };
})(window.jQuery, window.VDM);
