// The data link's messages: the subscription a card sends, and the message box for an ERROR
// answer. Runs on the page's one thread.
"use strict";

(function (VDM) {
    // The variables a card asks for; the stream and kantar parts always, panels shown or not.
    const subscription = JSON.stringify({
        change: {
            processorname: null,
            settings: { general: { operate: null } },
            presetinfo: { name: null },
            vu: {
                in: { standby: null, vu: { pk: null, hold: null, vu: null } },
                out: { vu: { pk: null, hold: null, vu: null } },
            },
            stream: { vu: { settings: { general: { led: null } } } },
            kantar: { vu: { settings: { wm: { error: null, cur_channel: null, status: null } } } },
        },
    });

    const errorTitles = {
        get: "Failed to get value!",
        set: "Failed to set value!",
        change: "Internal error (server sent invalid data)",
    };

    VDM.jsonCommand = {
        subscription: function () {
            return subscription;
        },
        getAll: function () {
            return JSON.stringify({ get: null });
        },
        // The message box's lines for an ERROR value (a text or {command, message}).
        errorMessage: function (error) {
            let command = "";
            let message = "";
            if (error !== null && typeof error === "object") {
                command = typeof error.command === "string" ? error.command : "";
                message = error.message === undefined || error.message === null ? "" : String(error.message);
            } else if (error !== undefined && error !== null) {
                message = String(error);
            }
            const title = Object.prototype.hasOwnProperty.call(errorTitles, command) ? errorTitles[command] : "Unknown error command";
            return [title, VDM.BR, message];
        },
    };
})(window.VDM);
