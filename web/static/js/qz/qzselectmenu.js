// "qzselectmenu": jQuery UI's select menu that keeps the real <select> in step (and in the page,
// though not seen, so that anything may set it as a <select>): a choice in the
// menu sets the <select> and fires its "change" event, and a change of the <select> itself (by
// script or a test) refreshes the menu. The page listens to the <select>'s "change" only.
// Runs on the page's one thread.
"use strict";

(function ($) {
    $.widget("qz.qzselectmenu", $.ui.selectmenu, {
        options: { classes: { "ui-selectmenu-button": "qz-selectmenu" }, width: 180 },
        _create: function () {
            this._super();
            // The real <select> stays in the page, visible to scripts and tests but not to the eye.
            this.element.show().addClass("qz-select-native").attr({ tabindex: "-1", "aria-hidden": "true" });
            const self = this;
            this._on(this.element, {
                change: function () {
                    self.refresh();
                },
            });
        },
        _select: function (item, event) {
            const before = this.element[0].selectedIndex;
            this._super(item, event);
            if (this.element[0].selectedIndex !== before) {
                this.element[0].dispatchEvent(new Event("change", { bubbles: true }));
            }
        },
    });
})(window.jQuery);
