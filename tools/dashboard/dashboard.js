// The operators' dashboard: every kiosk of the fleet as a tile, straight from the broker over
// MQTT on WebSockets. Whatever a kiosk reports is shown as bounded text (textContent only): a
// status is the kiosk's word, not ours, and may hold anything.
"use strict";

(() => {
    const limits = Object.freeze({
        statusBytes: 64 * 1024, // a real status is about 1 KiB
        eventBytes: 16 * 1024,
        text: 160, // characters of any one field shown
        idLength: 64,
        errorsKept: 4,
        kiosks: 20000,
    });
    const $ = (id) => document.getElementById(id);
    const kiosks = new Map();
    const dirty = new Set();
    let added = false;
    let client = null;
    let screenshots = null;
    let lastWish = 0;
    const decoder = new TextDecoder("utf-8");

    function clip(value) {
        let text;
        if (typeof value === "string")
            text = value;
        else if (typeof value === "boolean")
            text = value ? "yes" : "no";
        else {
            try {
                text = JSON.stringify(value);
            } catch {
                text = "?";
            }
            if (text === undefined)
                text = String(value);
        }
        return text.length > limits.text ? text.slice(0, limits.text) + "\u2026" : text;
    }

    function element(tag, className, parent) {
        const node = document.createElement(tag);
        if (className)
            node.className = className;
        if (parent)
            parent.appendChild(node);
        return node;
    }

    function ago(milliseconds) {
        const minutes = Math.floor(milliseconds / 60000);
        if (minutes < 1)
            return "under a minute";
        if (minutes < 120)
            return minutes + " min";
        const hours = Math.floor(minutes / 60);
        return hours < 48 ? hours + " h" : Math.floor(hours / 24) + " days";
    }

    function notice(text) {
        $("notice").textContent = clip(text);
    }

    class Kiosk {
        constructor(id) {
            this.id = id;
            this.status = null;
            this.problem = ""; // why the status cannot be read
            this.online = undefined; // from .../online; undefined until it has said
            this.offlineSince = 0;
            this.errors = [];
            this.progress = "";
            this.wish = 0; // the wish sent from this page that it is to answer
            this.screenshotUrl = "";
            this.tile = element("div", "tile");
            this.tile.dataset.id = id;
            const head = element("div", "head", this.tile);
            this.tick = element("input", "", head);
            this.tick.type = "checkbox";
            this.tick.title = "tick for a deployment or a rollback";
            element("span", "id", head).textContent = id;
            this.state = element("span", "state", head);
            this.showing = element("div", "line showing", this.tile);
            this.devices = element("div", "line devices", this.tile);
            this.receipts = element("div", "line receipts", this.tile);
            this.seen = element("div", "line seen", this.tile);
            this.progressLine = element("div", "line progress", this.tile);
            this.errorLines = element("div", "line error", this.tile);
            const shot = element("button", "", this.tile);
            shot.type = "button";
            shot.textContent = "Screenshot";
            shot.addEventListener("click", () => requestScreenshot(this));
            this.image = element("img", "", this.tile);
            this.image.alt = "";
            this.image.hidden = true;
        }

        isOnline() {
            if (this.online !== undefined)
                return this.online;
            return !!this.status && this.status.state === "online";
        }

        hasErrors() {
            const showing = this.status && this.status.showing;
            return this.errors.length > 0 || this.problem !== "" ||
                (!!showing && typeof showing === "object" && showing.copy === fleetTopics.copyNone);
        }

        lastSeen() {
            const seen = this.status && Date.parse(this.status.seen);
            return Number.isFinite(seen) ? seen : this.offlineSince;
        }

        render() {
            const online = this.isOnline();
            this.tile.classList.toggle("offline", !online);
            this.tile.classList.toggle("errors", this.hasErrors());
            if (online)
                this.state.textContent = "online";
            else {
                const since = this.lastSeen();
                this.state.textContent =
                    since ? "offline for " + ago(Date.now() - since) : "offline";
            }
            const status = this.status || {};
            this.showing.textContent = describeShowing(status);
            const devices = [];
            for (const device of fleetTopics.devices) {
                if (device in status)
                    devices.push(device + " " + clip(status[device]));
            }
            this.devices.textContent = devices.join(" \u00b7 ");
            const counts = status.receipts && typeof status.receipts === "object"
                ? status.receipts : {};
            const receipts = fleetTopics.receiptCodes.filter((code) => code in counts)
                .map((code) => (code === "error" ? "err" : code) + ":" + clip(counts[code]));
            this.receipts.textContent = receipts.length ? "receipts " + receipts.join(" ") : "";
            const seen = Date.parse(status.seen);
            this.seen.textContent = Number.isFinite(seen)
                ? "seen " + new Date(seen).toLocaleString()
                : "seen" in status ? "seen " + clip(status.seen) : "";
            this.progressLine.textContent = this.progress;
            const errors = this.problem ? [this.problem, ...this.errors] : this.errors;
            this.errorLines.replaceChildren(...errors.map((text) => {
                const line = document.createElement("div");
                line.textContent = text;
                return line;
            }));
            this.tile.classList.toggle("hidden", !shown(this));
        }
    }

    function describeShowing(status) {
        const showing = status.showing;
        if (showing && typeof showing === "object") {
            if (showing.copy === fleetTopics.copyNone)
                return "nothing shown: " + clip(showing.reason || "no reason given");
            let text = "showing " + clip(showing.file || "?") + " (" + clip(showing.copy || "?") +
                " copy";
            if (typeof showing.sha256 === "string" && showing.sha256)
                text += " " + showing.sha256.slice(0, 12);
            text += ")";
            if (showing.reason)
                text += ": " + clip(showing.reason);
            return text;
        }
        return "movie" in status ? "movie " + clip(status.movie) : "";
    }

    function shown(kiosk) {
        switch ($("filter").value) {
        case "online": return kiosk.isOnline();
        case "offline": return !kiosk.isOnline();
        case "errors": return kiosk.hasErrors();
        case "pending": return kiosk.wish !== 0;
        default: return true;
        }
    }

    function kioskFor(id) {
        let kiosk = kiosks.get(id);
        if (!kiosk) {
            if (kiosks.size >= limits.kiosks || id.length > limits.idLength)
                return null;
            kiosk = new Kiosk(id);
            kiosks.set(id, kiosk);
            added = true;
        }
        dirty.add(kiosk);
        scheduleRender();
        return kiosk;
    }

    let renderQueued = false;
    function scheduleRender() {
        if (renderQueued)
            return;
        renderQueued = true;
        requestAnimationFrame(() => {
            renderQueued = false;
            for (const kiosk of dirty)
                kiosk.render();
            dirty.clear();
            if (added) {
                added = false;
                const ids = [...kiosks.keys()].sort((a, b) =>
                    a.localeCompare(b, undefined, {numeric: true}));
                $("tiles").replaceChildren(...ids.map((id) => kiosks.get(id).tile));
            }
            countKiosks();
        });
    }

    function countKiosks() {
        let online = 0;
        for (const kiosk of kiosks.values())
            online += kiosk.isOnline() ? 1 : 0;
        $("counts").textContent = kiosks.size + " kiosks, " + online + " online, " +
            (kiosks.size - online) + " offline";
    }

    function takeStatus(kiosk, payload) {
        kiosk.status = null;
        kiosk.problem = "";
        if (payload.length === 0)
            return; // the retained status was cleared
        if (payload.length > limits.statusBytes) {
            kiosk.problem = "status too large (" + payload.length + " bytes)";
            return;
        }
        let status;
        try {
            status = JSON.parse(decoder.decode(payload));
        } catch {
            kiosk.problem = "status is not JSON";
            return;
        }
        if (!status || typeof status !== "object" || Array.isArray(status)) {
            kiosk.problem = "status is not a JSON object";
            return;
        }
        kiosk.status = status;
    }

    function takeOnline(kiosk, payload) {
        const text = payload.length <= 8 ? decoder.decode(payload) : "";
        const wasOnline = kiosk.isOnline();
        kiosk.online = text === fleetTopics.onlineTrue ? true
            : text === fleetTopics.onlineFalse ? false : undefined;
        if (wasOnline && !kiosk.isOnline())
            kiosk.offlineSince = Date.now();
    }

    function takeEvent(kiosk, payload) {
        if (payload.length > limits.eventBytes)
            return;
        let event;
        try {
            event = JSON.parse(decoder.decode(payload));
        } catch {
            return;
        }
        if (!event || typeof event !== "object")
            return;
        if (event.type === fleetTopics.desiredEvent && kiosk.wish && event.wish === kiosk.wish) {
            kiosk.wish = 0;
            if (event.ok === true)
                kiosk.progress = "took it: " + describeShowing({showing: event.showing});
            else
                kiosk.progress = "refused: " + clip(event.reason || "no reason given");
            return;
        }
        if (event.type === fleetTopics.screenshotEvent && event.ok === false) {
            kiosk.progress = "screenshot: " + clip(event.reason || "refused");
            return;
        }
        if (event.ok === false || event.type === "error") {
            const what = clip(event.type || "event") + ": " +
                clip(event.reason || event.message || "failed");
            kiosk.errors = [what, ...kiosk.errors].slice(0, limits.errorsKept);
        }
    }

    function takeScreenshot(kiosk, payload) {
        const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
        if (payload.length > fleetTopics.screenshotMaxBytes ||
            !png.every((byte, i) => payload[i] === byte))
            return;
        if (kiosk.screenshotUrl)
            URL.revokeObjectURL(kiosk.screenshotUrl);
        kiosk.screenshotUrl = URL.createObjectURL(new Blob([payload], {type: "image/png"}));
        kiosk.image.src = kiosk.screenshotUrl;
        kiosk.image.hidden = false;
        kiosk.progress = "screenshot of " + new Date().toLocaleTimeString();
    }

    function onMessage(topic, payload) {
        const parts = fleetTopics.split(topic);
        if (!parts)
            return;
        const kiosk = kioskFor(parts.id);
        if (!kiosk)
            return;
        switch (parts.leaf) {
        case fleetTopics.status: takeStatus(kiosk, payload); break;
        case fleetTopics.online: takeOnline(kiosk, payload); break;
        case fleetTopics.events: takeEvent(kiosk, payload); break;
        case fleetTopics.screenshot: takeScreenshot(kiosk, payload); break;
        }
    }

    function publish(topic, payload, retain) {
        return new Promise((resolve, reject) => {
            client.publish(topic, payload, {qos: 1, retain},
                (error) => error ? reject(error) : resolve());
        });
    }

    function requestScreenshot(kiosk) {
        if (!client || !client.connected)
            return;
        const request = "dashboard-" + Date.now().toString(36);
        kiosk.progress = "screenshot asked for";
        dirty.add(kiosk);
        scheduleRender();
        publish(fleetTopics.kiosk(kiosk.id) + fleetTopics.screenshotRequest,
            JSON.stringify({request}), false).catch((error) => notice(error.message));
    }

    // The kiosks a deployment or a rollback goes to, and the topics its wish is retained on.
    function targets(movie) {
        if ($("target").value === "all")
            return {kiosks: [...kiosks.values()], topics: [fleetTopics.fleetDesired + movie]};
        const chosen = [...kiosks.values()].filter((kiosk) => kiosk.tick.checked);
        return {kiosks: chosen, topics: chosen.map((kiosk) =>
            fleetTopics.kiosk(kiosk.id) + fleetTopics.desired + movie)};
    }

    // A wish later than any this page made, so that the newest always wins at the kiosks.
    function nextWish() {
        lastWish = Math.max(Date.now(), lastWish + 1);
        return lastWish;
    }

    async function sendWish(wish, what) {
        const chosen = targets(wish.movie);
        if (chosen.topics.length === 0) {
            notice("tick the kiosks first, or choose the whole fleet");
            return;
        }
        // Marked first: a kiosk may answer before the broker has acknowledged the wish.
        for (const kiosk of chosen.kiosks) {
            kiosk.wish = wish.wish;
            kiosk.progress = kiosk.isOnline() ? what + ": waiting for the kiosk"
                : what + ": pending until the kiosk is back";
            dirty.add(kiosk);
        }
        scheduleRender();
        const text = JSON.stringify(wish);
        for (const topic of chosen.topics)
            await publish(topic, text, true);
        notice("");
    }

    async function deploy() {
        const file = $("movie").files[0];
        if (!file) {
            notice("choose a movie file first");
            return;
        }
        if (!fleetTopics.movieNames.includes(file.name)) {
            notice("a movie must be named " + fleetTopics.movieNames.join(" or "));
            return;
        }
        if (file.size > fleetTopics.movieMaxBytes) {
            notice("a movie may weigh 64 MiB at most");
            return;
        }
        const bytes = new Uint8Array(await file.arrayBuffer());
        const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
        const sha256 = [...digest].map((byte) => byte.toString(16).padStart(2, "0")).join("");
        notice("sending " + file.name + " to the broker\u2026");
        // The bytes first: a kiosk that reads the wish finds them already there.
        await publish(fleetTopics.movies + sha256, bytes, true);
        await sendWish({wish: nextWish(), movie: file.name, source: fleetTopics.sourceDeployed,
            sha256}, "deploying " + file.name + " " + sha256.slice(0, 12));
    }

    async function rollback() {
        const movie = $("rollback-movie").value;
        await sendWish({wish: nextWish(), movie, source: fleetTopics.sourceProgram},
            "rolling " + movie + " back");
    }

    function connect(event) {
        event.preventDefault();
        const url = $("broker").value.trim();
        const username = $("username").value;
        const password = $("password").value;
        // The password goes to the broker alone, and only over TLS; it is never kept.
        $("password").value = "";
        if (!url.startsWith("wss://")) {
            notice("the broker's address starts with wss:// (TLS)");
            return;
        }
        localStorage.setItem("orivance-dashboard", JSON.stringify({url, username}));
        if (client)
            client.end(true);
        if (screenshots)
            screenshots.end(true);
        const options = (maximumPacketSize) => ({
            username,
            password,
            clientId: "orivance-dashboard-" + crypto.getRandomValues(new Uint32Array(2)).join(""),
            // MQTT 5, for its maximum packet size: the broker drops for this page whatever is
            // larger, so that a huge retained status never reaches the page.
            protocolVersion: 5,
            properties: {maximumPacketSize},
            // Its timers in a worker would need a script from a blob: URL, which the policy forbids.
            timerVariant: "native",
            reconnectPeriod: 5000,
            connectTimeout: 15000,
        });
        const prefix = fleetTopics.prefix + "+/";
        client = mqtt.connect(url, options(limits.statusBytes + 1024));
        // Screenshots are larger than any status: a connection of their own takes them.
        screenshots = mqtt.connect(url, options(fleetTopics.screenshotMaxBytes + 1024));
        $("connection").textContent = "Connecting\u2026";
        client.on("connect", () => {
            $("connection").textContent = "Connected as " + clip(username);
            client.subscribe([prefix + fleetTopics.status, prefix + fleetTopics.online,
                prefix + fleetTopics.events], {qos: 1});
            $("deploy").disabled = false;
            $("rollback").disabled = false;
        });
        screenshots.on("connect", () => screenshots.subscribe(prefix + fleetTopics.screenshot));
        client.on("close", () => {
            $("connection").textContent = "Not connected (trying again)";
            $("deploy").disabled = true;
            $("rollback").disabled = true;
        });
        for (const connection of [client, screenshots]) {
            connection.on("error", (error) => {
                notice("broker: " + error.message);
                // A refused account does not get better by trying again.
                if ([4, 5, 134, 135].includes(error.code))
                    connection.end(true);
            });
            connection.on("message", (topic, payload) => {
                try {
                    onMessage(topic, payload);
                } catch (error) {
                    notice("message on " + topic + ": " + error.message);
                }
            });
        }
    }

    function init() {
        try {
            const saved = JSON.parse(localStorage.getItem("orivance-dashboard") || "{}");
            $("broker").value = typeof saved.url === "string" ? saved.url : "";
            $("username").value = typeof saved.username === "string" ? saved.username : "";
        } catch {
            localStorage.removeItem("orivance-dashboard");
        }
        $("login").addEventListener("submit", connect);
        $("deploy").addEventListener("click", () => deploy().catch((e) => notice(e.message)));
        $("rollback").addEventListener("click", () => rollback().catch((e) => notice(e.message)));
        $("filter").addEventListener("change", () => {
            for (const kiosk of kiosks.values())
                dirty.add(kiosk);
            scheduleRender();
        });
        $("select-shown").addEventListener("click", () => {
            for (const kiosk of kiosks.values())
                kiosk.tick.checked = !kiosk.tile.classList.contains("hidden");
        });
        $("select-none").addEventListener("click", () => {
            for (const kiosk of kiosks.values())
                kiosk.tick.checked = false;
        });
        // How long a kiosk has been away grows without a message.
        setInterval(() => {
            for (const kiosk of kiosks.values()) {
                if (!kiosk.isOnline())
                    dirty.add(kiosk);
            }
            scheduleRender();
        }, 15000);
    }

    init();
})();
