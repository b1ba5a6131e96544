// The fleet's topics and payload keys as the dashboard uses them: a mirror of
// adapters/fleet/FleetTopics.h, kept in step with it by hand.
"use strict";

const fleetTopics = Object.freeze({
    prefix: "orivance/kiosks/",
    status: "status",
    online: "online",
    events: "events",
    desired: "desired/", // + the movie's name
    screenshotRequest: "screenshot/request",
    screenshot: "screenshot",
    fleetDesired: "orivance/fleet/desired/", // + the movie's name
    movies: "orivance/movies/",
    onlineTrue: "true",
    onlineFalse: "false",
    // The two movie names a kiosk takes, and the most a movie may weigh.
    movieNames: Object.freeze(["ORtown.swf", "intro.swf"]),
    movieMaxBytes: 64 * 1024 * 1024,
    screenshotMaxBytes: 4 * 1024 * 1024,
    desiredEvent: "desired",
    screenshotEvent: "screenshot",
    copyDeployed: "deployed",
    copyProgram: "program",
    copyNone: "none",
    sourceDeployed: "deployed",
    sourceProgram: "program",
    // The devices a status names, in the order shown.
    devices: Object.freeze(["visitor", "serial", "card_reader", "sensor", "printer"]),
    receiptCodes: Object.freeze(["1", "2", "3", "4", "5", "error"]),

    kiosk(id) {
        return this.prefix + id + "/";
    },
    // The kiosk id and the leaf of a kiosk topic, or null.
    split(topic) {
        if (!topic.startsWith(this.prefix))
            return null;
        const rest = topic.slice(this.prefix.length);
        const slash = rest.indexOf("/");
        if (slash <= 0)
            return null;
        return {id: rest.slice(0, slash), leaf: rest.slice(slash + 1)};
    },
});
