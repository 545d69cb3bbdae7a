// "qztooltip": jQuery UI's tooltip with the page's look. The text stays in the element's title
// attribute (the widget reads it on every hover) and is always shown as text, never as markup.
// Runs on the page's one thread.
"use strict";

(function ($) {
    $.widget("qz.qztooltip", $.ui.tooltip, {
        options: {
            classes: { "ui-tooltip": "qz-tooltip" },
            show: { delay: 300, duration: 100 },
            position: { my: "center bottom-8", at: "center top" },
        },
    });
})(window.jQuery);
