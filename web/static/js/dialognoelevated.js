// Normal mode's Setup dialog: the Display tab's content only; a click on the tab list offers to
// restart as administrator. Runs on the page's one thread.
"use strict";

(function ($, VDM) {
    const mode = VDM.mode;
    let setupDialog = null;

    mode.setup = function () {
        if (setupDialog) {
            setupDialog.qzdialog("open");
            return;
        }
        const frame = VDM.buildSetupFrame();
        const display = VDM.buildDisplayTab(frame.panels.Display);
        setupDialog = $(frame.root).qzdialog({
            title: "Setup",
            minWidth: 480,
            buttons: [{ text: "Close", click: () => setupDialog.qzdialog("close") }],
            open: () => display.refresh(),
        });
        $(frame.tabs).tabs({
            beforeActivate: function () {
                VDM.askForAdministrator("to access Setup");
                return false;
            },
        }).addClass("ui-tabs-vertical ui-helper-clearfix");
        display.init();
        setupDialog.qzdialog("open");
    };
})(window.jQuery, window.VDM);
