// Control binding: a card's controls registered by variable path ("vu.in.vu.pk"), and an answer's
// tree of values handed to them. Runs on the page's one thread.
"use strict";

(function (VDM) {
    function QzBinding() {
        this.setters = new Map();
    }

    // `setter(value)` is called with the variable's value whenever an answer carries it.
    QzBinding.prototype.bind = function (path, setter) {
        if (!this.setters.has(path)) this.setters.set(path, []);
        this.setters.get(path).push(setter);
    };

    // Walks an answer's tree ({"vu":{"in":{...}}}) and calls the setters of the paths it holds.
    QzBinding.prototype.apply = function (tree) {
        if (tree === null || typeof tree !== "object") return;
        const walk = (node, prefix) => {
            for (const [name, value] of Object.entries(node)) {
                const path = prefix ? prefix + "." + name : name;
                const setters = this.setters.get(path);
                if (setters) for (const setter of setters) setter(value);
                if (value !== null && typeof value === "object" && !Array.isArray(value)) walk(value, path);
            }
        };
        walk(tree, "");
    };

    VDM.QzBinding = QzBinding;
})(window.VDM);
