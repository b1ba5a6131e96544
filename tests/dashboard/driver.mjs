// Drives one page in Debian's chromium, headless, for a test that speaks to it in JSON lines on
// stdin and reads one JSON answer a line on stdout:
//   {"do":"open","url":...,"certificate":...}   the page, trusting the key of the broker
//                                        certificate (a PEM file) given and no other
//   {"do":"fill"|"select","selector":...,"value":...}, {"do":"click","selector":...},
//   {"do":"file","selector":...,"path":...}, {"do":"eval","js":...},
//   {"do":"wait","js":...,"timeout":ms}  until the expression is truthy; its value
//   {"do":"screenshot","path":...,"width":...,"height":...}, {"do":"errors"}, {"do":"close"}
// Answers: {"ok":true,"value":...} or {"ok":false,"error":...}.
import {chromium} from "playwright-core";
import {execFileSync} from "node:child_process";
import {X509Certificate, createHash} from "node:crypto";
import {readFileSync} from "node:fs";
import readline from "node:readline";

const executablePath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
let browser = null;
let page = null;
const errors = [];

async function perform(command) {
    switch (command.do) {
    case "open": {
        const certificate = new X509Certificate(readFileSync(command.certificate));
        const spki = certificate.publicKey.export({type: "spki", format: "der"});
        const pin = createHash("sha256").update(spki).digest("base64");
        const args = ["--ignore-certificate-errors-spki-list=" + pin];
        // The browser's sandbox needs user namespaces that root in a container lacks.
        if (process.getuid() === 0)
            args.push("--no-sandbox");
        browser = await chromium.launch({executablePath, args, headless: true});
        page = await browser.newPage({viewport: {width: 1400, height: 900}});
        page.on("pageerror", (error) => errors.push("page error: " + error.message));
        page.on("console", (message) => {
            if (message.type() === "error")
                errors.push("console: " + message.text());
        });
        page.on("dialog", (dialog) => {
            errors.push("dialog: " + dialog.message());
            dialog.dismiss();
        });
        await page.goto(command.url);
        return null;
    }
    case "fill":
        return page.fill(command.selector, command.value);
    case "select":
        return page.selectOption(command.selector, command.value);
    case "click":
        return page.click(command.selector);
    case "file":
        return page.setInputFiles(command.selector, command.path);
    case "eval":
        return page.evaluate(command.js);
    case "wait": {
        // Polled from here: the page's policy forbids the evaluation of strings inside it.
        const deadline = Date.now() + (command.timeout || 60000);
        for (;;) {
            const value = await page.evaluate(command.js);
            if (value)
                return value;
            if (Date.now() > deadline) {
                const shown = await page.evaluate("document.body.innerText.slice(0, 1500)");
                throw new Error("timed out waiting for " + command.js + "; the page shows:\n" +
                    shown);
            }
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
    }
    case "screenshot":
        if (command.width)
            await page.setViewportSize({width: command.width, height: command.height});
        await page.screenshot({path: command.path, fullPage: !!command.fullPage});
        return null;
    case "errors":
        return errors;
    case "close":
        if (browser)
            await browser.close();
        browser = null;
        return null;
    default:
        throw new Error("unknown command " + command.do);
    }
}

const lines = readline.createInterface({input: process.stdin});
for await (const line of lines) {
    let answer;
    try {
        answer = {ok: true, value: (await perform(JSON.parse(line))) ?? null};
    } catch (error) {
        answer = {ok: false, error: String(error && error.message || error)};
    }
    process.stdout.write(JSON.stringify(answer) + "\n");
}
if (browser)
    await browser.close();
