// Light simulated kiosks: one MQTT connection each, as a kiosk's fleet link has, with its last
// will on .../online, a retained status and "true" on .../online at every connection, and its
// status again every --every seconds. Each wish that reaches a kiosk is one line on stdout:
// "wish ID TOPIC WISH"; "connected N" once all are. Ends on SIGTERM (wills not sent) or SIGKILL
// (wills sent by the broker).
//   node simulated-fleet.mjs --broker mqtt://127.0.0.1:PORT --count N [--name PREFIX]
//        [--first K] [--password P] [--every SECONDS] [--status JSON] [--phase TEXT]
// --password: each kiosk logs in with its id as its account; --status: a status to send instead
// of the usual one ("{id}" in it becomes the id). The phase goes in every status; a line
// "phase TEXT" on stdin changes it, and the statuses are sent again.
import mqtt from "mqtt";
import readline from "node:readline";

const options = {name: "k", first: "1", every: "0", phase: "1"};
for (let i = 2; i < process.argv.length; i += 2)
    options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const count = Number(options.count);
const first = Number(options.first);
const prefix = "orivance/kiosks/";
let phase = options.phase;
let connected = 0;
let announced = false;

function statusOf(id) {
    if (options.status)
        return options.status.replaceAll("{id}", id);
    return JSON.stringify({
        movie: "ORtown.swf",
        showing: {file: "ORtown.swf", copy: "program"},
        visitor: false, serial: "open", card_reader: "armed", sensor: "ok", printer: "ok",
        receipts: {"1": 0, "2": 0, "3": 0, "4": 0, "5": 0, error: 0},
        version: "0.1", phase, seen: new Date().toISOString(),
        changed: new Date().toISOString(),
    });
}

const kiosks = [];
for (let n = first; n < first + count; ++n) {
    const id = options.name + n;
    const client = mqtt.connect(options.broker, {
        clientId: id,
        username: options.password ? id : undefined,
        password: options.password,
        reconnectPeriod: 1000,
        connectTimeout: 30000,
        will: {topic: prefix + id + "/online", payload: "false", qos: 1, retain: true},
    });
    const kiosk = {id, client, ready: false};
    const report = () => {
        client.publish(prefix + id + "/status", statusOf(id), {qos: 1, retain: true});
        client.publish(prefix + id + "/online", "true", {qos: 1, retain: true});
    };
    kiosk.report = report;
    client.on("connect", () => {
        client.subscribe([prefix + id + "/desired/#", "orivance/fleet/desired/#"], {qos: 1});
        report();
        if (!kiosk.ready) {
            kiosk.ready = true;
            if (++connected === count && !announced) {
                announced = true;
                process.stdout.write("connected " + count + "\n");
            }
        }
    });
    client.on("message", (topic, payload) => {
        let wish = "?";
        try {
            wish = String(JSON.parse(payload.toString()).wish);
        } catch {}
        process.stdout.write("wish " + id + " " + topic + " " + wish + "\n");
    });
    client.on("error", () => {});
    kiosks.push(kiosk);
}

if (Number(options.every) > 0) {
    setInterval(() => {
        for (const kiosk of kiosks) {
            if (kiosk.client.connected)
                kiosk.report();
        }
    }, Number(options.every) * 1000);
}

readline.createInterface({input: process.stdin}).on("line", (line) => {
    if (line.startsWith("phase ")) {
        phase = line.slice(6);
        for (const kiosk of kiosks) {
            if (kiosk.client.connected)
                kiosk.report();
        }
    }
});
process.on("SIGTERM", () => process.exit(0));
