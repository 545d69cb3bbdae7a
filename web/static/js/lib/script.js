// Helpers every page script uses: the VDM namespace, calls of the manager's bound functions, and
// texts that contain line breaks, built as DOM so that outside text never becomes markup.
// Runs on the page's one thread.
"use strict";

window.VDM = window.VDM || {};

(function (VDM) {
    // A line break inside a message: messages are arrays of texts and VDM.BR.
    VDM.BR = Object.freeze({ lineBreak: true });

    // Appends the parts to `element` as text nodes and <br> elements; returns the element.
    VDM.appendLines = function (element, parts) {
        for (const part of [].concat(parts)) {
            if (part === VDM.BR) element.appendChild(document.createElement("br"));
            else element.appendChild(document.createTextNode(String(part)));
        }
        return element;
    };

    VDM.setText = function (element, text) {
        const value = text === undefined || text === null ? "" : String(text);
        if (element.textContent !== value) element.textContent = value;
    };

    VDM.show = function (element, shown) {
        element.style.display = shown ? "" : "none";
    };

    // The error of a rejected call as a text.
    VDM.errorText = function (error) {
        if (error === undefined || error === null) return "";
        if (typeof error === "string") return error;
        if (error instanceof Error) return error.message;
        try {
            return JSON.stringify(error);
        } catch {
            return String(error);
        }
    };

    // Calls the bound function `name`; a failure is written to the console with the function's
    // name and the promise stays rejected with the error text.
    VDM.call = function (name, ...args) {
        const fn = window[name];
        let promise;
        if (typeof fn !== "function") {
            promise = Promise.reject(name + " is not available");
        } else {
            try {
                promise = Promise.resolve(fn(...args));
            } catch (error) {
                promise = Promise.reject(error);
            }
        }
        return promise.catch(function (error) {
            const text = VDM.errorText(error);
            console.error(name + " failed: " + text);
            throw text;
        });
    };

    // The first element of a "," list ("" for none).
    VDM.firstOfList = function (text) {
        if (typeof text !== "string" || text === "") return "";
        return text.split(",")[0];
    };

    // Port fields: only an optional minus sign and digits, not above 65535.
    VDM.isPortInput = function (text) {
        return /^-?\d*$/.test(text) && !(Number(text) > 65535);
    };

    VDM.guardPortField = function (input) {
        let last = input.value;
        input.addEventListener("input", function () {
            if (VDM.isPortInput(input.value)) last = input.value;
            else input.value = last;
        });
        input.addEventListener("vdm-reset", function () {
            last = input.value;
        });
    };

    VDM.setPortField = function (input, value) {
        input.value = value;
        input.dispatchEvent(new Event("vdm-reset"));
    };

    // A whole port number from a field, or null.
    VDM.portNumber = function (text) {
        const value = String(text).trim();
        if (!/^-?\d+$/.test(value)) return null;
        return Number(value);
    };
})(window.VDM);
