// The data link of one device card: a WebSocket to the device's engine through the manager's
// proxy ("/dev/<uuid>/wscloud"). It sends the subscription 100 ms after opening and again after
// each answer, no earlier than the refresh rate after the previous one, with one request in
// flight at most; it reopens 2 seconds after a close, for as long as the card lives.
// Runs on the page's one thread.
"use strict";

(function (VDM) {
    const OPEN_DELAY_MS = 100;
    const REOPEN_DELAY_MS = 2000;

    // handlers: onOpen(), onClose(), onError(), onAnswer(object), onNotJson(text).
    // request(): the subscription text to send.
    function QzDataLink(uuid, options) {
        this.uuid = uuid;
        this.request = options.request;
        this.handlers = options.handlers;
        this.refreshRate = options.refreshRate;
        this.socket = null;
        this.timer = null;
        this.inFlight = false;
        this.lastSent = 0;
        this.held = false;
        this.disposed = false;
    }

    QzDataLink.prototype.address = function () {
        const scheme = window.location.protocol === "https:" ? "wss" : "ws";
        return scheme + "://" + window.location.host + "/dev/" + encodeURIComponent(this.uuid) + "/wscloud";
    };

    QzDataLink.prototype.isOpen = function () {
        return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
    };

    QzDataLink.prototype.clearTimer = function () {
        if (this.timer !== null) {
            clearTimeout(this.timer);
            this.timer = null;
        }
    };

    QzDataLink.prototype.open = function () {
        if (this.disposed) return;
        this.clearTimer();
        this.inFlight = false;
        this.held = false;
        let socket;
        try {
            socket = new WebSocket(this.address());
        } catch (error) {
            console.error("data link " + this.uuid + ": " + VDM.errorText(error));
            this.handlers.onError();
            this.reopenLater();
            return;
        }
        this.socket = socket;
        const self = this;
        socket.onopen = function () {
            if (self.socket !== socket) return;
            self.handlers.onOpen();
            self.timer = setTimeout(function () {
                self.timer = null;
                self.send(self.request());
            }, OPEN_DELAY_MS);
        };
        socket.onmessage = function (event) {
            if (self.socket !== socket) return;
            self.received(event.data);
        };
        socket.onerror = function () {
            if (self.socket !== socket) return;
            self.handlers.onError();
        };
        socket.onclose = function () {
            if (self.socket !== socket) return;
            self.socket = null;
            self.clearTimer();
            self.inFlight = false;
            self.handlers.onClose();
            self.reopenLater();
        };
    };

    QzDataLink.prototype.reopenLater = function () {
        if (this.disposed) return;
        this.clearTimer();
        const self = this;
        this.timer = setTimeout(function () {
            self.timer = null;
            self.open();
        }, REOPEN_DELAY_MS);
    };

    QzDataLink.prototype.send = function (text) {
        if (this.inFlight || !this.isOpen()) return;
        this.inFlight = true;
        this.lastSent = performance.now();
        this.socket.send(text);
    };

    // The next subscription no earlier than the refresh rate after the previous one.
    QzDataLink.prototype.sendNext = function () {
        if (this.held || this.disposed) return;
        this.clearTimer();
        const wait = this.lastSent + this.refreshRate - performance.now();
        if (wait <= 0) {
            this.send(this.request());
            return;
        }
        const self = this;
        this.timer = setTimeout(function () {
            self.timer = null;
            self.send(self.request());
        }, wait);
    };

    QzDataLink.prototype.received = function (text) {
        this.inFlight = false;
        let answer;
        try {
            answer = JSON.parse(text);
        } catch {
            answer = undefined;
        }
        if (answer === null || typeof answer !== "object") {
            this.handlers.onNotJson(String(text));
            // Nothing else would come: the subscription goes on as after an answer.
            this.sendNext();
            return;
        }
        this.handlers.onAnswer(answer);
        if ("change" in answer || "get" in answer) this.sendNext();
    };

    // While an error message waits for its "Ok", nothing is sent; `resume` sends `text` then.
    QzDataLink.prototype.hold = function () {
        this.held = true;
        this.clearTimer();
    };

    QzDataLink.prototype.resume = function (text) {
        if (this.disposed || !this.held) return;
        this.held = false;
        this.send(text);
    };

    QzDataLink.prototype.setRefreshRate = function (rate) {
        this.refreshRate = rate;
    };

    QzDataLink.prototype.close = function () {
        this.disposed = true;
        this.clearTimer();
        const socket = this.socket;
        this.socket = null;
        if (socket) {
            socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
            socket.close();
        }
    };

    VDM.QzDataLink = QzDataLink;
})(window.VDM);
