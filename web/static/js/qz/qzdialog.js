// "qzdialog": jQuery UI's dialog with the page's look (class qz-dialog on its root), modal and
// centred by default, and the page's message boxes and questions on top of it.
// Runs on the page's one thread.
"use strict";

(function ($, VDM) {
    $.widget("qz.qzdialog", $.ui.dialog, {
        options: {
            modal: true,
            autoOpen: false,
            resizable: false,
            width: "auto",
            // The title bar's icon button: a name of its own, apart from the "Close" buttons.
            closeText: "Dismiss",
            classes: { "ui-dialog": "qz-dialog" },
        },
    });

    // A message box or question: `parts` are texts and VDM.BR; `buttons` are names, the first
    // one the default. Resolves with the chosen button's name ("" when closed otherwise).
    VDM.message = function (parts, buttons, title) {
        const names = buttons && buttons.length ? buttons : ["Ok"];
        return new Promise(function (resolve) {
            const root = document.createElement("div");
            const text = document.createElement("div");
            text.className = "qz-message-text";
            VDM.appendLines(text, parts);
            root.appendChild(text);
            let answer = "";
            const dialog = $(root).qzdialog({
                title: title || VDM.config.product || "Message",
                classes: { "ui-dialog": "qz-dialog qz-message" },
                minWidth: 320,
                buttons: names.map((name) => ({
                    text: name,
                    click: function () {
                        answer = name;
                        dialog.qzdialog("close");
                    },
                })),
                close: function () {
                    dialog.qzdialog("destroy");
                    root.remove();
                    resolve(answer);
                },
            });
            dialog.qzdialog("open");
        });
    };
})(window.jQuery, window.VDM);
