// The device card's footer: "Device GUI", "Device Settings" and the group symbol. The icons do
// nothing while the page is choosing cards to remove. Runs on the page's one thread.
"use strict";

(function ($, VDM) {
    function icon(className, title, glyph) {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "qz-icon " + className;
        button.title = title;
        button.setAttribute("aria-label", title);
        const mark = document.createElement("span");
        mark.className = "qz-icon-glyph";
        mark.textContent = glyph;
        button.appendChild(mark);
        return button;
    }

    VDM.deviceFooter = {
        // `card` gives device() (the record as last received) and the page's removal state.
        build: function (footer, card) {
            const gui = icon("qz-device-gui", "Device GUI", "\u25A3");
            const settings = icon("qz-device-settings", "Device Settings", "\u2699");
            const group = document.createElement("span");
            group.className = "qz-device-group qz-off";
            group.title = "Not in a group";
            const groupMark = document.createElement("span");
            groupMark.className = "qz-icon-glyph";
            groupMark.textContent = "\u25C9";
            group.appendChild(groupMark);
            footer.append(gui, settings, group);

            gui.addEventListener("click", function (event) {
                event.stopPropagation();
                if (VDM.state.removalMode) return;
                VDM.call("go_openDevice", Number(card.device.HttpPort)).catch(() => {});
            });
            settings.addEventListener("click", function (event) {
                event.stopPropagation();
                if (VDM.state.removalMode) return;
                VDM.mode.deviceSettings(card.device.UUID);
            });
            return {
                // The group symbol: on with "Groups: <name>", or off.
                setGroup: function (groups) {
                    const name = typeof groups === "string" ? groups : "";
                    const on = name !== "";
                    group.classList.toggle("qz-on", on);
                    group.classList.toggle("qz-off", !on);
                    const title = on ? "Groups: " + name : "Not in a group";
                    if (group.getAttribute("title") !== title) group.setAttribute("title", title);
                },
            };
        },
    };
})(window.jQuery, window.VDM);
