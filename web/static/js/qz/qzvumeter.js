// The vertical level meter: level bar, peak hold line, VU bar, warning threshold, standby (gate)
// indication and a scale, drawn on a canvas. A new value only marks the meter for the next frame
// when it differs from the last one; the frame scheduler draws it when it is on screen and the
// page is visible. Each drawing writes the drawn values into data-value, data-hold, data-vu (and
// data-standby) of the meter's element. Runs on the page's one thread.
"use strict";

(function (VDM) {
    const tools = VDM.scaletools;

    function cssColor(style, name, fallback) {
        const value = style.getPropertyValue(name).trim();
        return value || fallback;
    }

    // options: min, max, stepMinor, stepMajor, warn (0: none), precision, bottomText, standby (flag:
    // the meter shows the standby indication), channels (layout text, shown as the meter's tooltip).
    function QzVuMeter(element, options) {
        this.element = element;
        this.canvas = element.querySelector("canvas") || element.appendChild(document.createElement("canvas"));
        this.options = Object.assign({ min: -60, max: 0, stepMinor: 15, stepMajor: 30, warn: 0, precision: 1,
            bottomText: "-99.9", standby: false, channels: "" }, options);
        if (!(this.options.max > this.options.min)) {
            this.options.min = -60;
            this.options.max = 0;
        }
        this.values = { value: null, hold: null, vu: null, standby: false };
        this.colors = null;
        this.size = { width: 0, height: 0, ratio: 0 };
        // The element's size is read only after it changed, never on every drawing: reading it
        // after another meter has drawn would make the browser lay the page out again.
        this.sizeKnown = false;
        if (window.ResizeObserver) {
            this.resizeObserver = new window.ResizeObserver(() => {
                this.sizeKnown = false;
                VDM.frame.request(this);
            });
            this.resizeObserver.observe(element);
        }
        this.draws = 0;
        element.classList.add("qz-vumeter");
        if (this.options.channels) element.title = this.options.channels;
        VDM.frame.watch(this);
        VDM.frame.request(this);
    }

    // Any of value, hold, vu (dB) and standby; the others keep their values.
    QzVuMeter.prototype.set = function (values) {
        let changed = false;
        for (const key of ["value", "hold", "vu", "standby"]) {
            if (!(key in values)) continue;
            let next = values[key];
            if (key === "standby") next = next === true;
            else if (typeof next !== "number" || !Number.isFinite(next)) next = null;
            if (next !== this.values[key]) {
                this.values[key] = next;
                changed = true;
            }
        }
        if (changed) VDM.frame.request(this);
    };

    QzVuMeter.prototype.readColors = function () {
        const style = window.getComputedStyle(this.element);
        this.colors = {
            back: cssColor(style, "--qz-meter-back", "#111"),
            off: cssColor(style, "--qz-meter-off", "#222"),
            low: cssColor(style, "--qz-meter-low", "#2ecc40"),
            warn: cssColor(style, "--qz-meter-warn", "#ffdc00"),
            high: cssColor(style, "--qz-meter-high", "#ff4136"),
            hold: cssColor(style, "--qz-meter-hold", "#fff"),
            vu: cssColor(style, "--qz-meter-vu", "#39cccc"),
            scale: cssColor(style, "--qz-meter-scale", "#999"),
            text: cssColor(style, "--qz-meter-text", "#eee"),
            standby: cssColor(style, "--qz-meter-standby", "#ff851b"),
            font: style.fontFamily || "sans-serif",
        };
        // Unlit segments show their zone's colour faintly, as a row of dark LEDs does.
        const faint = (color) => (window.jQuery && window.jQuery.Color ? window.jQuery.Color(color).alpha(0.16).toRgbaString() : this.colors.off);
        this.colors.lowOff = faint(this.colors.low);
        this.colors.warnOff = faint(this.colors.warn);
        this.colors.highOff = faint(this.colors.high);
    };

    QzVuMeter.prototype.fitCanvas = function () {
        const ratio = window.devicePixelRatio || 1;
        if (this.sizeKnown && ratio === this.size.ratio) return;
        this.sizeKnown = true;
        const width = Math.max(40, this.element.clientWidth);
        const height = Math.max(100, this.element.clientHeight);
        if (width === this.size.width && height === this.size.height && ratio === this.size.ratio) return;
        this.size = { width, height, ratio };
        this.canvas.width = Math.round(width * ratio);
        this.canvas.height = Math.round(height * ratio);
        this.canvas.style.width = width + "px";
        this.canvas.style.height = height + "px";
    };

    QzVuMeter.prototype.draw = function () {
        if (!this.colors) this.readColors();
        this.fitCanvas();
        const o = this.options;
        const c = this.colors;
        const { width, height, ratio } = this.size;
        const ctx = this.canvas.getContext("2d");
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.clearRect(0, 0, width, height);

        // Both meters keep the standby row free, so that their scales line up side by side.
        const top = 16;
        const bottom = height - 18;
        const scaleWidth = 22;
        const barLeft = scaleWidth + 2;
        const barWidth = Math.max(8, Math.floor((width - barLeft - 4) * 0.62));
        const vuLeft = barLeft + barWidth + 2;
        const vuWidth = Math.max(4, width - vuLeft - 2);
        const span = bottom - top;
        const y = (db) => bottom - tools.fraction(db, o.min, o.max) * span;

        // Scale.
        ctx.font = "9px " + c.font;
        ctx.textAlign = "right";
        ctx.textBaseline = "middle";
        for (const tick of tools.ticks(o.min, o.max, o.stepMinor, o.stepMajor)) {
            const ty = Math.round(y(tick.value)) + 0.5;
            ctx.strokeStyle = c.scale;
            ctx.beginPath();
            ctx.moveTo(tick.major ? scaleWidth - 5 : scaleWidth - 3, ty);
            ctx.lineTo(scaleWidth, ty);
            ctx.stroke();
            if (tick.major) {
                ctx.fillStyle = c.scale;
                ctx.fillText(String(Math.abs(tick.value) < 1e-9 ? 0 : tick.value), scaleWidth - 6, ty);
            }
        }

        // Level bar: dark segments, the lit part coloured by zone.
        ctx.fillStyle = c.back;
        ctx.fillRect(barLeft - 1, top - 1, barWidth + 2, span + 2);
        ctx.fillStyle = c.off;
        ctx.fillRect(barLeft, top, barWidth, span);
        const level = y(this.values.value);
        const warnY = o.warn !== 0 && o.warn > o.min && o.warn < o.max ? y(o.warn) : null;
        const highY = y(Math.min(o.max, o.max - (o.max - o.min) * 0.05));
        ctx.fillStyle = c.lowOff;
        ctx.fillRect(barLeft, top, barWidth, span);
        if (warnY !== null) {
            ctx.fillStyle = c.warnOff;
            ctx.fillRect(barLeft, top, barWidth, warnY - top);
        }
        ctx.fillStyle = c.highOff;
        ctx.fillRect(barLeft, top, barWidth, highY - top);
        if (this.values.value !== null && level < bottom) {
            const lowTop = warnY === null ? Math.max(level, highY) : Math.max(level, warnY);
            ctx.fillStyle = c.low;
            ctx.fillRect(barLeft, lowTop, barWidth, bottom - lowTop);
            if (warnY !== null && level < warnY) {
                const warnTop = Math.max(level, highY);
                ctx.fillStyle = c.warn;
                ctx.fillRect(barLeft, warnTop, barWidth, warnY - warnTop);
            }
            if (level < highY) {
                ctx.fillStyle = c.high;
                ctx.fillRect(barLeft, level, barWidth, highY - level);
            }
        }
        // Segment gaps give the bar its LED look.
        ctx.fillStyle = c.back;
        for (let gy = bottom - 3; gy > top; gy -= 3) ctx.fillRect(barLeft, gy, barWidth, 1);
        if (warnY !== null) {
            ctx.fillStyle = c.warn;
            ctx.fillRect(barLeft - 3, Math.round(warnY), 2, 1);
        }
        // Peak hold.
        if (this.values.hold !== null && y(this.values.hold) < bottom) {
            ctx.fillStyle = c.hold;
            ctx.fillRect(barLeft, Math.round(y(this.values.hold)) - 1, barWidth, 2);
        }
        // VU bar.
        ctx.fillStyle = c.off;
        ctx.fillRect(vuLeft, top, vuWidth, span);
        if (this.values.vu !== null) {
            const vuY = y(this.values.vu);
            ctx.fillStyle = c.vu;
            ctx.fillRect(vuLeft, vuY, vuWidth, bottom - vuY);
        }

        // Standby (gate) indication above the bars.
        if (o.standby) {
            ctx.fillStyle = this.values.standby ? c.standby : c.off;
            ctx.fillRect(barLeft, 2, barWidth + vuWidth + 2, 9);
            ctx.fillStyle = this.values.standby ? c.back : c.scale;
            ctx.font = "bold 7px " + c.font;
            ctx.textAlign = "center";
            ctx.fillText("STBY", barLeft + (barWidth + vuWidth + 2) / 2, 7);
        }

        // The level as text under the bars.
        const text = tools.levelText(this.values.value, o.precision, o.bottomText);
        ctx.font = "bold 11px " + c.font;
        ctx.textAlign = "center";
        ctx.textBaseline = "alphabetic";
        ctx.fillStyle = c.text;
        ctx.fillText(text, barLeft + (width - barLeft) / 2 - 2, height - 4);

        const data = this.element.dataset;
        data.value = text;
        data.hold = tools.levelText(this.values.hold, o.precision, o.bottomText);
        data.vu = tools.levelText(this.values.vu, o.precision, o.bottomText);
        if (o.standby) data.standby = this.values.standby ? "true" : "false";
        this.draws += 1;
    };

    QzVuMeter.prototype.dispose = function () {
        if (this.resizeObserver) this.resizeObserver.disconnect();
        VDM.frame.forget(this);
    };

    VDM.QzVuMeter = QzVuMeter;
    if (window.jQuery) {
        window.jQuery.fn.qzvumeter = function (options) {
            return this.each(function () {
                if (!this.qzControl) this.qzControl = new QzVuMeter(this, options);
            });
        };
    }
})(window.VDM);
