// The controls' redraw scheduler: a control that changed asks for a frame; all of them are drawn
// together in the next animation frame, only those on screen and never while the page is hidden.
// Controls that could not be drawn stay pending and are drawn when they come on screen or the page
// becomes visible again. Runs on the page's one thread.
"use strict";

window.VDM = window.VDM || {};

(function (VDM) {
    // `env` lets a test give its own frame source and page state.
    function QzFrame(env) {
        this.env = env;
        this.pending = new Set();
        this.frameRequested = false;
        this.onScreen = new WeakMap();
        this.observer = null;
        const self = this;
        if (env.IntersectionObserver) {
            this.observer = new env.IntersectionObserver(function (entries) {
                let any = false;
                for (const entry of entries) {
                    self.onScreen.set(entry.target, entry.isIntersecting);
                    if (entry.isIntersecting) any = true;
                }
                if (any) self.schedule();
            });
        }
        if (env.document && env.document.addEventListener) {
            env.document.addEventListener("visibilitychange", function () {
                if (!self.hidden()) self.schedule();
            });
        }
    }

    QzFrame.prototype.hidden = function () {
        return this.env.document && this.env.document.visibilityState === "hidden";
    };

    // Starts following whether `control.element` is on screen (not known yet: not drawn).
    QzFrame.prototype.watch = function (control) {
        if (this.observer) this.observer.observe(control.element);
        else this.onScreen.set(control.element, true);
    };

    QzFrame.prototype.forget = function (control) {
        this.pending.delete(control);
        if (this.observer) this.observer.unobserve(control.element);
    };

    QzFrame.prototype.isOnScreen = function (control) {
        return this.onScreen.get(control.element) === true;
    };

    // `control.draw()` runs in a coming frame, once however often this is called before it.
    QzFrame.prototype.request = function (control) {
        this.pending.add(control);
        this.schedule();
    };

    QzFrame.prototype.schedule = function () {
        if (this.frameRequested || this.pending.size === 0 || this.hidden()) return;
        this.frameRequested = true;
        const self = this;
        this.env.requestAnimationFrame(function () {
            self.frameRequested = false;
            self.run();
        });
    };

    QzFrame.prototype.run = function () {
        if (this.hidden()) return;
        for (const control of Array.from(this.pending)) {
            if (!this.isOnScreen(control)) continue;
            this.pending.delete(control);
            control.draw();
        }
    };

    VDM.QzFrame = QzFrame;
    if (typeof window.requestAnimationFrame === "function") {
        VDM.frame = new QzFrame({
            document: document,
            requestAnimationFrame: window.requestAnimationFrame.bind(window),
            IntersectionObserver: window.IntersectionObserver,
        });
    }
    if (typeof module === "object" && module.exports) module.exports = { QzFrame };
})(window.VDM);
