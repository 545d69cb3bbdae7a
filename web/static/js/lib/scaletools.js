// Meter scales: the ticks between Min and Max and the position of a level on them.
// Pure functions; any thread.
"use strict";

window.VDM = window.VDM || {};

(function (VDM) {
    const scaletools = {
        // Ticks from max down to min: {value, major}. A step of 0 or less gives only the ends.
        ticks: function (min, max, stepMinor, stepMajor) {
            const result = [];
            if (!(max > min)) return result;
            const step = stepMinor > 0 ? stepMinor : stepMajor > 0 ? stepMajor : max - min;
            const count = Math.floor((max - min) / step + 1e-9);
            for (let i = 0; i <= count; ++i) {
                const value = max - i * step;
                const fromTop = max - value;
                const major = stepMajor > 0 ? Math.abs(fromTop / stepMajor - Math.round(fromTop / stepMajor)) < 1e-9 : true;
                result.push({ value: Math.round(value * 1000) / 1000, major: major || i === 0 || i === count });
            }
            return result;
        },

        // 0 at min (and below), 1 at max (and above); not a number counts as min.
        fraction: function (value, min, max) {
            if (typeof value !== "number" || !Number.isFinite(value) || !(max > min)) return 0;
            return Math.min(1, Math.max(0, (value - min) / (max - min)));
        },

        // A level as its text: one decimal, never below the bottom text.
        levelText: function (value, precision, bottom) {
            const floor = Number(bottom);
            if (typeof value !== "number" || !Number.isFinite(value) || value <= floor) return bottom;
            return value.toFixed(precision);
        },
    };
    VDM.scaletools = scaletools;
})(window.VDM);
