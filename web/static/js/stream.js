// The stream panel of a device card (shown only when the manager has the stream plugin): its LED.
// Runs on the page's one thread.
"use strict";

(function (VDM) {
    VDM.streamPanel = {
        build: function (container, binding) {
            const panel = document.createElement("div");
            panel.className = "qz-panel qz-panel-stream";
            const led = document.createElement("span");
            const label = document.createElement("span");
            label.className = "qz-panel-label";
            label.textContent = "Stream";
            panel.append(led, label);
            container.appendChild(panel);
            const control = new VDM.QzLed(led);
            binding.bind("stream.vu.settings.general.led", (value) => control.set(value === true || value === 1 || value === "on"));
            return [control];
        },
    };
})(window.VDM);
