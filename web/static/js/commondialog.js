// What the dialogs of both modes share: form-change tracking, the group list of the device
// dialogs, the Setup dialog's Display tab (theme and refresh rate) and the About dialog.
// Runs on the page's one thread.
"use strict";

(function ($, VDM) {
    function field(labelText, input) {
        const row = document.createElement("div");
        row.className = "qz-field";
        const label = document.createElement("label");
        VDM.appendLines(label, labelText);
        row.append(label, input);
        return row;
    }

    function textInput(name, type) {
        const input = document.createElement("input");
        input.type = type || "text";
        input.name = name;
        input.autocomplete = "off";
        return input;
    }

    VDM.form = { field: field, textInput: textInput };

    // Tracks whether a form's fields differ from a baseline; `onChange(changed)` after each edit.
    function FormTracker(root, onChange) {
        this.root = root;
        this.baseline = {};
        this.onChange = onChange;
        const self = this;
        const check = () => self.onChange(self.changed());
        root.addEventListener("input", check);
        root.addEventListener("change", check);
    }

    FormTracker.prototype.values = function () {
        const values = {};
        for (const input of this.root.querySelectorAll("input[name], select[name]")) {
            if (input.type === "checkbox") {
                if (!values[input.name]) values[input.name] = [];
                if (input.checked) values[input.name].push(input.value);
            } else {
                values[input.name] = input.value;
            }
        }
        for (const key of Object.keys(values)) {
            if (Array.isArray(values[key])) values[key] = values[key].join(",");
        }
        return values;
    };

    FormTracker.prototype.reset = function () {
        this.baseline = this.values();
        this.onChange(false);
    };

    FormTracker.prototype.changed = function () {
        const now = this.values();
        const keys = new Set([...Object.keys(now), ...Object.keys(this.baseline)]);
        for (const key of keys) {
            if ((now[key] || "") !== (this.baseline[key] || "")) return true;
        }
        return false;
    };

    VDM.FormTracker = FormTracker;

    // The group list of a device dialog: one check box per group (at most one checked) and a
    // field with "Add" that adds a group to this list only.
    function GroupChooser(container) {
        this.container = container;
        this.list = document.createElement("div");
        this.list.className = "qz-dialog-groups";
        const adder = document.createElement("div");
        adder.className = "qz-group-add";
        this.nameField = document.createElement("input");
        this.nameField.type = "text";
        this.nameField.className = "qz-group-new";
        this.nameField.placeholder = "New group";
        this.nameField.maxLength = 64;
        const add = document.createElement("button");
        add.type = "button";
        add.className = "qz-button qz-button-small";
        add.textContent = "Add";
        adder.append(this.nameField, add);
        container.append(this.list, adder);
        add.addEventListener("click", () => {
            const name = this.nameField.value.trim();
            if (name === "") return;
            if (!VDM.checkGroupName(name)) return;
            if (!this.names().includes(name)) this.addItem(name);
            this.select(name);
            this.nameField.value = "";
            this.list.dispatchEvent(new Event("change", { bubbles: true }));
        });
    }

    GroupChooser.prototype.names = function () {
        return Array.from(this.list.querySelectorAll("input[type=checkbox]")).map((box) => box.value);
    };

    GroupChooser.prototype.addItem = function (name) {
        const label = document.createElement("label");
        label.className = "qz-dialog-group";
        const box = document.createElement("input");
        box.type = "checkbox";
        box.name = "Groups";
        box.value = name;
        const text = document.createElement("span");
        text.textContent = name;
        label.append(box, text);
        this.list.appendChild(label);
        box.addEventListener("change", () => {
            if (box.checked) {
                for (const other of this.list.querySelectorAll("input[type=checkbox]")) {
                    if (other !== box) other.checked = false;
                }
            }
        });
    };

    // The page's groups plus `selected` when it is not one of them, `selected` checked.
    GroupChooser.prototype.fill = function (selected) {
        this.list.replaceChildren();
        this.nameField.value = "";
        const names = VDM.groupNames();
        for (const name of names) this.addItem(name);
        if (selected && !names.includes(selected)) this.addItem(selected);
        this.select(selected);
    };

    GroupChooser.prototype.select = function (name) {
        for (const box of this.list.querySelectorAll("input[type=checkbox]")) box.checked = box.value === name;
    };

    GroupChooser.prototype.selected = function () {
        const box = this.list.querySelector("input[type=checkbox]:checked");
        return box ? box.value : "";
    };

    VDM.GroupChooser = GroupChooser;

    // Group names go into the "," list of the parameters: these characters are refused.
    VDM.checkGroupName = function (name) {
        if (/['",]/.test(name)) {
            VDM.message(["A group name may not contain ', \" or ,"], ["Ok"]);
            return false;
        }
        return true;
    };

    // The Setup dialog's Display tab: theme and refresh rate, effective at once.
    VDM.buildDisplayTab = function (panel) {
        const theme = document.createElement("select");
        theme.name = "theme";
        for (const one of VDM.style.themes) {
            const option = document.createElement("option");
            option.value = one.path;
            option.textContent = one.name;
            theme.appendChild(option);
        }
        const rate = document.createElement("select");
        rate.name = "refreshrate";
        for (const one of VDM.style.refreshRates) {
            const option = document.createElement("option");
            option.value = String(one);
            option.textContent = String(one);
            rate.appendChild(option);
        }
        panel.append(field("Theme", theme), field("Refresh rate (ms)", rate));

        theme.addEventListener("change", function () {
            const path = theme.value;
            VDM.style.storeLocal("theme", path);
            VDM.call("go_setTheme", path).then(function () {
                VDM.removeAllCards();
                VDM.style.applyTheme(path);
                setTimeout(() => document.ReloadDevices(), 100);
            }, function () {
                theme.value = VDM.style.theme;
                $(theme).qzselectmenu("refresh");
            });
        });
        rate.addEventListener("change", function () {
            const value = Number(rate.value);
            VDM.call("go_setRefreshRate", value).then(function () {
                VDM.style.storeLocal("refreshrate", value);
                VDM.setRefreshRate(value);
            }, function () {
                rate.value = String(VDM.style.refreshRate);
                $(rate).qzselectmenu("refresh");
            });
        });
        return {
            refresh: function () {
                theme.value = VDM.style.theme;
                rate.value = String(VDM.style.refreshRate);
                $(theme).qzselectmenu("refresh");
                $(rate).qzselectmenu("refresh");
            },
            init: function () {
                theme.value = VDM.style.theme;
                rate.value = String(VDM.style.refreshRate);
                $(theme).qzselectmenu({ appendTo: panel });
                $(rate).qzselectmenu({ appendTo: panel, width: 100 });
            },
        };
    };

    // The Setup dialog's frame: vertical tabs "Display", "Rights", "Tools" and their panels.
    VDM.buildSetupFrame = function () {
        const root = document.createElement("div");
        root.className = "qz-setup";
        const tabs = document.createElement("div");
        tabs.className = "qz-tabs qz-tabs-vertical";
        const list = document.createElement("ul");
        const panels = {};
        for (const name of ["Display", "Rights", "Tools"]) {
            const id = "qz-setup-" + name.toLowerCase();
            const item = document.createElement("li");
            const link = document.createElement("a");
            link.href = "#" + id;
            link.textContent = name;
            item.appendChild(link);
            list.appendChild(item);
            const panel = document.createElement("div");
            panel.id = id;
            panel.className = "qz-tab-panel";
            panels[name] = panel;
        }
        tabs.appendChild(list);
        for (const panel of Object.values(panels)) tabs.appendChild(panel);
        root.appendChild(tabs);
        return { root, tabs, list, panels };
    };

    // The About dialog, made from the markup the server filled in.
    let about = null;
    VDM.about = function () {
        if (!about) {
            const element = document.getElementById("qz-about-dialog");
            element.style.display = "";
            about = $(element).qzdialog({
                title: "About",
                minWidth: 360,
                buttons: [{ text: "Close", click: () => about.qzdialog("close") }],
            });
        }
        about.qzdialog("open");
    };
})(window.jQuery, window.VDM);
