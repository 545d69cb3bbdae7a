// The small controls: a text and a LED. Each keeps its last value and asks the frame scheduler for
// a redraw only when the value changed. Runs on the page's one thread.
"use strict";

(function (VDM) {
    function QzText(element) {
        this.element = element;
        this.value = element.textContent;
        this.shown = this.value;
        VDM.frame.watch(this);
    }
    QzText.prototype.set = function (value) {
        const text = value === undefined || value === null ? "" : String(value);
        if (text === this.value) return;
        this.value = text;
        VDM.frame.request(this);
    };
    QzText.prototype.draw = function () {
        if (this.shown === this.value) return;
        this.shown = this.value;
        this.element.textContent = this.value;
    };
    QzText.prototype.dispose = function () {
        VDM.frame.forget(this);
    };

    // A LED: on, off, or a named state ("warn", "error") as the class qz-led-<state>.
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

    VDM.QzText = QzText;
    VDM.QzLed = QzLed;
})(window.VDM);
