// The manager's page: the device list from the bridge and the service state in the footer.
"use strict";

(function () {
    function showDevices(devices) {
        const list = document.getElementById("devices");
        list.replaceChildren();
        if (devices.length === 0) {
            const item = document.createElement("li");
            item.textContent = "no device";
            list.appendChild(item);
        }
        for (const device of devices) {
            const item = document.createElement("li");
            item.textContent = device.Name + " (port " + device.HttpPort + ")";
            list.appendChild(item);
        }
    }

    function showMessage(text) {
        const list = document.getElementById("devices");
        const item = document.createElement("li");
        item.textContent = text;
        list.replaceChildren(item);
    }

    document.ReloadDevices = function () {
        if (typeof window.go_getAllDevices !== "function") {
            showMessage("bridge not connected");
            return Promise.resolve();
        }
        return window.go_getAllDevices().then(showDevices, function (error) {
            showMessage(String(error));
        });
    };

    // Only the full pages show parameters.
    document.ReloadParameters = function () {};

    document.ServiceRunning = function (running) {
        const footer = document.getElementById("service");
        footer.textContent = running ? "Service Running" : "Service Stopped";
        footer.className = running ? "running" : "stopped";
    };

    document.addEventListener("DOMContentLoaded", function () {
        document.ReloadDevices();
    });
})();
