// The watermark panel of a device card (shown only when the manager has the watermark plugin):
// the current channel, or the status while the watermark reports an error.
// Runs on the page's one thread.
"use strict";

(function (VDM) {
    VDM.kantarPanel = {
        build: function (container, binding) {
            const panel = document.createElement("div");
            panel.className = "qz-panel qz-panel-kantar";
            const label = document.createElement("span");
            label.className = "qz-panel-label";
            label.textContent = "Watermark";
            const text = document.createElement("span");
            text.className = "qz-panel-text";
            panel.append(label, text);
            container.appendChild(panel);
            const control = new VDM.QzText(text);
            const state = { error: false, channel: "", status: "" };
            const show = () => {
                control.set(state.error ? state.status : state.channel);
                panel.classList.toggle("qz-panel-error", state.error);
            };
            binding.bind("kantar.vu.settings.wm.error", (v) => { state.error = v === true; show(); });
            binding.bind("kantar.status.error", (v) => { state.error = v === true; show(); });
            binding.bind("kantar.vu.settings.wm.cur_channel", (v) => { state.channel = v === null || v === undefined ? "" : String(v); show(); });
            binding.bind("kantar.vu.settings.wm.status", (v) => { state.status = v === null || v === undefined ? "" : String(v); show(); });
            return [control];
        },
    };
})(window.VDM);
