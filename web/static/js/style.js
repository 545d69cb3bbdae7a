// Themes and refresh rates: the list, the mapping of stored values, applying them.
// Runs on the page's one thread.
"use strict";

window.VDM = window.VDM || {};

(function (VDM) {
    const themes = [
        { name: "Round Dark ", path: "round_dark" },
        { name: "Round White", path: "round_white" },
        { name: "Square Dark", path: "square_dark" },
        { name: "Square White", path: "square_white" },
    ].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    const refreshRates = [20, 50, 100];

    const style = {
        themes: themes,
        refreshRates: refreshRates,
        theme: "round_dark",
        refreshRate: 20,

        // A stored theme as one of the four paths.
        mapTheme: function (stored) {
            if (stored === undefined || stored === null || stored === "") return "round_dark";
            if (stored === "tolvix_dark_highcontrast") return "round_dark";
            if (stored === "tolvix_default" || stored === "tolvix_white") return "round_white";
            return themes.some((t) => t.path === stored) ? stored : "round_dark";
        },

        mapRefreshRate: function (stored) {
            const value = Number(stored);
            return refreshRates.includes(value) ? value : 20;
        },

        // Enables the one style sheet of `path`.
        applyTheme: function (path) {
            style.theme = style.mapTheme(path);
            for (const link of document.querySelectorAll("link.qz-theme")) {
                link.disabled = link.dataset.theme !== style.theme;
            }
            document.documentElement.dataset.theme = style.theme;
        },

        storeLocal: function (key, value) {
            try {
                window.localStorage.setItem(key, String(value));
            } catch (error) {
                console.warn("local storage: " + VDM.errorText(error));
            }
        },

        readLocal: function (key) {
            try {
                return window.localStorage.getItem(key);
            } catch {
                return null;
            }
        },

        // At load: the values chosen in this page's storage, else the manager's stored ones. The
        // manager's values are those of its start; the page's storage holds every later choice
        // and belongs to this run alone (the window's browser data goes with the run, and a
        // browser's storage is per address, whose port is new each run), so a reload of the page
        // keeps what was chosen since.
        applyStored: function (theme, refreshRate) {
            const chosenTheme = style.readLocal("theme");
            style.applyTheme(chosenTheme ? chosenTheme : theme);
            style.storeLocal("theme", style.theme);
            const chosenRate = style.readLocal("refreshrate");
            style.refreshRate = style.mapRefreshRate(chosenRate ? chosenRate : refreshRate);
            style.storeLocal("refreshrate", style.refreshRate);
        },
    };
    VDM.style = style;
})(window.VDM);
