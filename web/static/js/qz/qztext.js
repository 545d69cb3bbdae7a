// The text control: keeps its last value and asks the frame scheduler for a redraw only when the
// value changed; the element's text is written when it is drawn. Runs on the page's one thread.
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

    VDM.QzText = QzText;
})(window.VDM);
