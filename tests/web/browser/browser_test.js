// The page in Debian's chromium, headless, driven through puppeteer-core, opened from file://.
//
//   node browser_test.js PAGE NATIVE_DIST INPUTS_DIR WORK
//
// - the page's offline render (an OfflineAudioContext through the page's AudioWorklet, in quanta of
//   128 frames) is bit-identical with yorl-host render of the same input as 32-bit float, at every
//   named setting and at edge settings (the ends of the ranges, parameters left at no change,
//   Delta T 1 and 65534);
// - the texts beside the controls are the machine's, as yorl-host render prints them;
// - moving a control from the keyboard changes its text, the plot and the sound;
// - nothing is written to the console as an error; a screenshot of each panel goes to WORK.
"use strict";
const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");
const wav = require("../wav.js");

const [pagePath, nativeDist, inputsDir, work] = process.argv.slice(2);
const host = path.join(nativeDist, "yorl-host");
fs.mkdirSync(work, { recursive: true });
const run = (args) => childProcess.execFileSync(host, args, { encoding: "utf8", maxBuffer: 1 << 28 });

let failures = 0;
async function check(name, body) {
  try {
    await body();
    console.log("ok   " + name);
  } catch (error) {
    failures += 1;
    console.log("FAIL " + name + "\n     " + String(error.stack || error).split("\n").join("\n     "));
  }
}

function sameBits(actual, expected) {
  const a = Buffer.from(actual.buffer, actual.byteOffset, actual.byteLength);
  const b = Buffer.from(expected.buffer, expected.byteOffset, expected.byteLength);
  if (a.equals(b)) return null;
  const n = Math.min(actual.length, expected.length);
  let i = 0;
  while (i < n && Object.is(actual[i], expected[i])) ++i;
  return actual.length + " against " + expected.length + " samples, first difference at sample " + i + " (" +
         actual[i] + " against " + expected[i] + ")";
}

// yorl-host render's texts: "  NAME  RAW  TEXT" per parameter after the "through" line.
function renderTexts(parameters, stdout) {
  const lines = stdout.split("\n");
  const start = lines.findIndex((l) => l.startsWith("through "));
  return parameters.map((p, i) => {
    const rest = lines[start + 1 + i].slice(2 + p.name.length).replace(/^ +/, "");
    return rest.slice(rest.split(" ")[0].length + 2);
  });
}

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "yorl-chromium-"));
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");  // Chromium refuses root otherwise
  const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args,
                                           ignoreDefaultArgs: ["--enable-automation"] });
  const errors = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    page.on("console", (m) => { if (m.type() === "error") errors.push("console: " + m.text()); });
    page.on("pageerror", (e) => errors.push("page error: " + e.message));
    page.on("requestfailed", (r) => errors.push("request failed: " + r.url().slice(0, 120)));
    await page.goto("file://" + path.resolve(pagePath), { waitUntil: "load" });
    await page.waitForFunction(() => window.YorlPage && window.YorlPage.panels.every((p) => p.drawn >= 1), { timeout: 60000 });

    const machines = await page.evaluate(() => window.YorlPage.panels.map((p) => ({
      id: p.type.id, plugin: p.type.plugin, parameters: p.type.descriptor.parameters, settings: p.type.settings,
    })));

    for (const m of machines) {
      const plugin = path.join(nativeDist, m.plugin + ".so");
      const cases = m.settings.map((s) => ({ name: "preset " + s.name, values: s.values, preset: s.name }));
      cases.push({ name: "all at their least", values: m.parameters.map((p) => p.min) });
      cases.push({ name: "all at their most", values: m.parameters.map((p) => p.max) });
      cases.push({ name: "every parameter at no change", values: m.parameters.map(() => null) });
      cases.push({ name: "the first at no change, the others at their most",
                   values: m.parameters.map((p, i) => (i === 0 ? null : p.max)) });
      if (m.parameters[0].name === "Delta T") {
        cases.push({ name: "Delta T 1", values: [1, 192] }, { name: "Delta T 65534", values: [65534, 192] });
      }
      for (const c of cases) {
        for (const input of c.preset ? ["drums", "sweep"] : ["drums"]) {
          await check(m.plugin + ": offline render of " + input + ", " + c.name + ", as yorl-host render", async () => {
            const out = path.join(work, m.id + "-" + input + ".wav");
            const hostArgs = ["render", plugin, path.join(inputsDir, input + ".wav"), out, "--encoding", "float", "--tail", "2"];
            if (c.preset) hostArgs.push("--preset", c.preset);
            else c.values.forEach((v, i) => v !== null && hostArgs.push("--set", m.parameters[i].name + "=" + v));
            run(hostArgs);
            const expected = wav.decodeFloat(fs.readFileSync(out))[0];
            const base64 = await page.evaluate((id, values, name) => window.YorlPage.renderOffline(id, values, name, 2),
                                               m.id, c.values, input);
            const bytes = Buffer.from(base64, "base64");
            const actual = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
            const difference = sameBits(actual, expected);
            assert.equal(difference, null, difference);
          });
        }
      }

      await check(m.plugin + ": the texts beside the controls at every named setting, as yorl-host render prints them", async () => {
        const input = path.join(inputsDir, "sweep.wav"), out = path.join(work, m.id + "-texts.wav");
        for (const s of m.settings) {
          const expected = renderTexts(m.parameters, run(["render", plugin, input, out, "--preset", s.name, "--encoding", "float"]));
          await page.select("#machine-" + m.id + "-setting", s.name);
          const shown = await page.$$eval("#machine-" + m.id + " .parameter output", (list) => list.map((o) => o.textContent));
          assert.deepEqual(shown, expected, s.name);
        }
      });

      await check(m.plugin + ": a control moved from the keyboard changes its text, the plot and the sound", async () => {
        const panel = "#machine-" + m.id;
        await page.select(panel + "-setting", m.settings[m.settings.length - 1].name);
        await page.waitForFunction((id) => !window.YorlPage.panels.find((p) => p.type.id === id).pending, {}, m.id);
        const before = await page.evaluate((id) => {
          const p = window.YorlPage.panels.find((q) => q.type.id === id);
          return { text: p.controls[0].text.textContent, plot: p.impulse.toDataURL(), drawn: p.drawn, values: p.values.slice() };
        }, m.id);
        await page.focus(panel + "-p0");
        await page.keyboard.press("Home");
        await page.waitForFunction((id, drawn) => {
          const p = window.YorlPage.panels.find((q) => q.type.id === id);
          return p.drawn > drawn && !p.pending;
        }, {}, m.id, before.drawn);
        const after = await page.evaluate((id) => {
          const p = window.YorlPage.panels.find((q) => q.type.id === id);
          return { text: p.controls[0].text.textContent, plot: p.impulse.toDataURL(), values: p.values.slice(),
                   focused: document.activeElement === p.controls[0].slider };
        }, m.id);
        assert.ok(after.focused, "the slider keeps the keyboard focus");
        assert.equal(after.values[0], m.parameters[0].min);
        assert.notEqual(after.text, before.text, "the text");
        assert.notEqual(after.plot, before.plot, "the plot");
        const sound = [];
        for (const values of [before.values, after.values]) {
          sound.push(await page.evaluate((id, v) => window.YorlPage.renderOffline(id, v, "drums", 0), m.id, values));
        }
        assert.notEqual(sound[0], sound[1], "the sound");
        await page.$eval(panel, (e) => e.scrollIntoView());
        await (await page.$(panel)).screenshot({ path: path.join(work, m.id + "-panel.png") });
      });
    }

    await check("Play sounds through the worklet: the peak meter moves, dry switches, Stop ends it", async () => {
      const m = machines[1] || machines[0];
      const button = "#machine-" + m.id + " button[aria-pressed]";
      await page.click(button);
      await page.waitForFunction(() => Number(document.getElementById("meter").value) > 0, { timeout: 20000 });
      await page.click("#dry");
      await page.waitForFunction(() => Number(document.getElementById("meter").value) > 0, { timeout: 20000 });
      assert.equal(await page.$eval(button, (b) => b.getAttribute("aria-pressed")), "true");
      await page.click(button);
      assert.equal(await page.$eval(button, (b) => b.getAttribute("aria-pressed")), "false");
      await page.click("#dry");
    });

    await check("the page fits a phone's width and labels every control", async () => {
      await page.setViewport({ width: 360, height: 740, deviceScaleFactor: 2 });
      await new Promise((r) => setTimeout(r, 300));
      const layout = await page.evaluate(() => ({
        scroll: document.documentElement.scrollWidth,
        width: window.innerWidth,
        unlabelled: [...document.querySelectorAll("input, select, button, meter")]
          .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute("aria-label") && !e.textContent.trim())
          .map((e) => e.outerHTML.slice(0, 80)),
      }));
      assert.ok(layout.scroll <= layout.width, "the page is " + layout.scroll + " px wide in a window of " + layout.width);
      assert.deepEqual(layout.unlabelled, []);
      await page.screenshot({ path: path.join(work, "phone.png"), fullPage: false });
    });

    await check("no console error from file://", async () => {
      assert.deepEqual(errors, []);
    });
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(failures === 0 ? "all passed" : failures + " failed");
  process.exit(failures === 0 ? 0 : 1);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
