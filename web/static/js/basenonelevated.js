// Normal mode's header and group actions: every editing action offers to restart the manager as
// administrator instead. Runs on the page's one thread.
"use strict";

(function ($, VDM) {
    const mode = VDM.mode;

    // "You need Administrator rights <reason>." and, on "Ok", the restart through the prompt.
    VDM.askForAdministrator = function (reason) {
        return VDM.message(["You need Administrator rights " + reason + ".", VDM.BR, "Do you want to start as Administrator?"],
            ["Ok", "Cancel"]).then(function (answer) {
            if (answer === "Ok") return VDM.call("go_StartAsAdmin").catch(() => {});
        });
    };

    mode.addDevice = () => VDM.askForAdministrator("to add a new device");
    mode.removeDevices = () => VDM.askForAdministrator("to remove a device");
    mode.deviceSettings = () => VDM.askForAdministrator("to access device Setup");
    // Group editing belongs to administrator mode; its buttons are not shown here.
    mode.renameGroup = () => {};
    mode.deleteGroup = () => {};
    mode.selectionChanged = () => {};
})(window.jQuery, window.VDM);
