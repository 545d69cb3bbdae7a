// The LED control: on, off or a named state, drawn as the class qz-led-<state>, redrawn only when
// the state changed. Runs on the page's one thread.
"use strict";

(function (VDM) {
    function QzLed(element) {
        this.element = element;
        this.value = "off";
        this.shown = null;
        element.classList.add("qz-led");
        VDM.frame.watch(this);
        VDM.frame.request(this);
    }
    QzLed.prototype.set = function (value) {
        const state = value === true ? "on" : value === false || value === null || value === undefined ? "off" : String(value);
        if (state === this.value) return;
        this.value = state;
        VDM.frame.request(this);
    };
    QzLed.prototype.draw = function () {
        if (this.shown === this.value) return;
        if (this.shown) this.element.classList.remove("qz-led-" + this.shown);
        this.element.classList.add("qz-led-" + this.value);
        this.shown = this.value;
    };
    QzLed.prototype.dispose = function () {
        VDM.frame.forget(this);
    };

    VDM.QzLed = QzLed;
})(window.VDM);
