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
// - the chain (every machine of the build's list: in order, reversed, the first bypassed) renders
//   bit-identical with yorl-host render of each machine in turn, and the page's AudioWorklet in an
//   OfflineAudioContext gives the Download's bits;
// - a typed value that is not a whole number in range is refused in place; the setting menu says
//   "(edited)"; the rack's link reopens it exactly; the copied command is yorl-host's;
// - the faces are the DLLs' skin resources, pixel for pixel; the protection mutes a loud chain and
//   lights the clip light; a Download above 0 dBFS says so;
// - after 200 offline renders live playing still moves the meter;
// - nothing is written to the console as an error; screenshots of each panel and of the page at
//   1280 and 390 pixels go to WORK.
"use strict";
const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");
const wav = require("../wav.js");

const [pagePath, nativeDist, inputsDir, work] = process.argv.slice(2);
const host = path.join(nativeDist, "yorl-host");
fs.mkdirSync(work, { recursive: true });
const run = (args) => childProcess.execFileSync(host, args, { encoding: "utf8", maxBuffer: 1 << 28 });
// What render and plot say of their work: their summary, on the standard error.
const summary = (args) => {
  const r = childProcess.spawnSync(host, args, { encoding: "utf8", maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error(args.join(" ") + " exited " + r.status + ": " + r.stderr);
  return r.stderr;
};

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

// Three chains of every machine, as the page lists them: in order, reversed, the first bypassed;
// each machine at its defaults, and in the reversed chain at its last named setting.
function chainCases(machines) {
  const ids = machines.map((m) => m.id);
  const defaults = {}, last = {};
  for (const m of machines) {
    defaults[m.id] = m.parameters.map((p) => p.defaultValue);
    last[m.id] = m.settings.length ? m.settings[m.settings.length - 1].values : defaults[m.id];
  }
  return [
    { name: ids.join(" -> "), order: ids, bypassed: [], values: defaults },
    { name: ids.slice().reverse().join(" -> ") + " at the last named settings", order: ids.slice().reverse(), bypassed: [], values: last },
    { name: ids.join(" -> ") + " with " + ids[0] + " bypassed", order: ids, bypassed: [ids[0]], values: defaults },
  ];
}

async function playAndWait(page) {
  await page.click("#play");
  await page.waitForFunction(() => window.YorlPage.live && window.YorlPage.live.reports > 2 &&
                             document.getElementById("meter").value > document.getElementById("meter").min, { timeout: 20000 });
}

// The skin resources of each machine's DLL beside the native build (dist/win32), by id: null when
// the DLLs are not there.
function dllSkins(machines) {
  const dir = path.join(nativeDist, "..", "win32");
  const present = machines.filter((m) => fs.existsSync(path.join(dir, m.plugin + ".dll")));
  if (present.length === 0) return null;
  const script = [
    "import base64, json, sys, pefile",
    "out = {}",
    "for id, dll in zip(sys.argv[1::2], sys.argv[2::2]):",
    "    pe = pefile.PE(dll)",
    "    found = {}",
    "    for t in (pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, 'DIRECTORY_ENTRY_RESOURCE') else []):",
    "        for n in t.directory.entries:",
    "            for l in n.directory.entries:",
    "                d = l.data.struct",
    "                found[str(n.name)] = base64.b64encode(pe.get_data(d.OffsetToData, d.Size)).decode()",
    "    out[id] = found",
    "print(json.dumps(out))",
  ].join("\n");
  const args = ["-c", script];
  for (const m of present) args.push(m.id, path.join(dir, m.plugin + ".dll"));
  const found = JSON.parse(childProcess.execFileSync("/usr/bin/python3", args, { encoding: "utf8" }));
  const skins = {};
  for (const [id, resources] of Object.entries(found)) {
    if (!resources.SKIN) continue;
    skins[id] = {};
    for (const [name, data] of Object.entries(resources)) skins[id][name] = Buffer.from(data, "base64");
  }
  return skins;
}

// An 8-bit bitmap resource (an information header, 256 palette entries, rows bottom first) as
// RGBA pixels, top row first.
function dibPixels(dib) {
  const width = dib.readInt32LE(4), height = dib.readInt32LE(8), header = dib.readUInt32LE(0);
  const used = dib.readUInt32LE(32) || 256;
  const stride = (width + 3) & ~3, rows = header + 4 * used;
  const pixels = [];
  for (let y = 0; y < height; ++y) {
    const row = rows + (height - 1 - y) * stride;
    for (let x = 0; x < width; ++x) {
      const entry = header + 4 * dib[row + x];
      pixels.push(dib[entry + 2], dib[entry + 1], dib[entry], 255);
    }
  }
  return pixels;
}

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "yorl-chromium-"));
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");  // Chromium refuses root otherwise
  // Chromium keeps its downloads, crash reports, caches and sound server's files in a HOME of its
  // own inside the profile, not in the user's.
  const home = path.join(profile, "home");
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                XDG_CACHE_HOME: path.join(home, ".cache"), XDG_DATA_HOME: path.join(home, ".local", "share") };
  const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args, env,
                                           ignoreDefaultArgs: ["--enable-automation"],
                                           downloadBehavior: { policy: "allow", downloadPath: path.join(home, "Downloads") } });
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
      id: p.type.id, plugin: p.type.plugin, parameters: p.type.descriptor.parameters, settings: p.type.settings, hasSkin: !!p.type.skin,
      defaultsChoice: p.defaultsChoice,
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
          const expected = renderTexts(m.parameters, summary(["render", plugin, input, out, "--preset", s.name, "--encoding", "float"]));
          await page.select("#machine-" + m.id + "-setting", s.name);
          const shown = await page.$$eval("#machine-" + m.id + " .parameter output", (list) => list.map((o) => o.textContent));
          assert.deepEqual(shown, expected, s.name);
        }
      });

      await check(m.plugin + ": the magnitude plot's peak at every named setting is the one yorl-host plot prints", async () => {
        for (const s of m.settings) {
          const said = summary(["plot", plugin, path.join(work, m.id + "-plot.svg"), "--preset", s.name]).split("\n");
          const printed = said.find((l) => l.startsWith("plotted ")) || said[0];
          const expected = printed.match(/magnitude peak ([-+]?\d+\.\d) dB near (\d+) Hz/);
          assert.ok(expected, printed);
          const shown = await page.evaluate(async (id, name) => {
            const p = window.YorlPage.panels.find((q) => q.type.id === id);
            const drawn = p.drawn;
            p.menu.value = name;
            p.menu.dispatchEvent(new Event("change"));
            while (p.drawn === drawn || p.pending) await new Promise((r) => requestAnimationFrame(r));
            return p.magnitude.getAttribute("aria-label").replace(/.*; /, "");
          }, m.id, s.name);
          assert.equal(shown, "peak " + Number(expected[1]).toFixed(1) + " dB near " + expected[2] + " Hz", s.name);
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

    await check("Play sounds the chain through the worklet: the peak meter moves, bypass switches, Stop ends it", async () => {
      await page.evaluate(() => { location.hash = ""; });
      for (const m of machines) await page.select("#machine-" + m.id + "-setting", m.defaultsChoice);
      await playAndWait(page);
      // Each machine's LED lights while its output is above -60 dBFS: the drums through each.
      await page.waitForFunction((n) => document.querySelectorAll(".face img.led.lit").length === n, { timeout: 20000 },
                                 machines.filter((x) => x.hasSkin).length);
      const m = machines[machines.length - 1];
      await page.click("#machine-" + m.id + "-bypass");
      const reports = await page.evaluate(() => window.YorlPage.live.reports);
      await page.waitForFunction((n) => window.YorlPage.live.reports > n + 2 && document.getElementById("meter").value > document.getElementById("meter").min,
                                 { timeout: 20000 }, reports);
      assert.equal(await page.$eval("#play", (b) => b.getAttribute("aria-pressed")), "true");
      const meter = await (await page.waitForFunction(() => {
        const pair = [document.getElementById("meter").value, document.getElementById("peak-text").textContent];
        return /dBFS$/.test(pair[1]) && pair;
      }, { timeout: 20000 })).jsonValue();
      assert.match(meter[1], /^-\d+\.\d dBFS$/);
      assert.ok(Math.abs(meter[0] - Number(meter[1].split(" ")[0])) <= 0.05, "the meter in dBFS: " + meter.join(", "));
      await page.click("#play");
      assert.equal(await page.$eval("#play", (b) => b.getAttribute("aria-pressed")), "false");
      await page.click("#machine-" + m.id + "-bypass");
    });

    for (const c of chainCases(machines)) {
      await check("chain " + c.name + ": offline render of drums as yorl-host render of each machine in turn", async () => {
        const tail = 2;
        let file = path.join(inputsDir, "drums.wav"), first = true;
        for (const id of c.order) {
          if (c.bypassed.includes(id)) continue;
          const m = machines.find((x) => x.id === id);
          const out = path.join(work, "chain-" + id + ".wav");
          const hostArgs = ["render", path.join(nativeDist, m.plugin + ".so"), file, out, "--encoding", "float",
                            "--tail", first ? String(tail) : "0"];
          m.parameters.forEach((p) => hostArgs.push("--set", p.name + "=" + c.values[id][p.index]));
          run(hostArgs);
          file = out;
          first = false;
        }
        const expected = wav.decodeFloat(fs.readFileSync(file))[0];
        const stages = c.order.map((id) => ({ id, values: c.values[id], bypass: c.bypassed.includes(id) }));
        for (const how of ["renderChain", "renderThroughWorklet"]) {
          const base64 = await page.evaluate((h, st, t) => window.YorlPage[h](st, "drums", t), how, stages, tail);
          const bytes = Buffer.from(base64, "base64");
          const difference = sameBits(new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4), expected);
          assert.equal(difference, null, how + ": " + difference);
        }
      });
    }

    await check("the copied yorl-host command, run in a shell, renders the page's chain bit for bit", async () => {
      for (const m of machines) await page.select("#machine-" + m.id + "-setting", m.settings[0].name);
      const { command, stages } = await page.evaluate(() => ({ command: window.YorlPage.command(), stages: window.YorlPage.rack().stages }));
      const folder = fs.mkdtempSync(path.join(work, "command-"));
      for (const m of machines) fs.symlinkSync(path.join(nativeDist, m.plugin + ".so"), path.join(folder, m.plugin + ".so"));
      fs.copyFileSync(path.join(inputsDir, "drums.wav"), path.join(folder, "drums.wav"));
      const shell = childProcess.spawnSync("bash", ["-e", "-o", "pipefail", "-c", command], {
        cwd: folder, encoding: "utf8", env: { ...process.env, PATH: nativeDist + ":" + process.env.PATH },
      });
      assert.equal(shell.status, 0, command + "\n" + shell.stderr);
      const expected = wav.decodeFloat(fs.readFileSync(path.join(folder, "out.wav")))[0];
      const bytes = Buffer.from(await page.evaluate((st) => window.YorlPage.renderChain(st, "drums", 2), stages), "base64");
      const difference = sameBits(new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4), expected);
      assert.equal(difference, null, command + "\n" + difference);
      fs.rmSync(folder, { recursive: true, force: true });
      for (const m of machines) await page.select("#machine-" + m.id + "-setting", m.defaultsChoice);
    });

    const designed = machines.find((m) => m.id === "tavrin");
    if (designed) {
      await check("the filter designer sets the five values yorl-host --design gives, and the command carries them", async () => {
        const panel = "#machine-" + designed.id + "-design";
        await page.select(panel + "-type", "peak");
        for (const [field, value] of [["f", "2.5kHz"], ["q", "2"], ["gain", "6dB"]]) {
          await page.$eval(panel + "-" + field, (e, v) => { e.value = v; }, value);
        }
        await page.click(panel + "-go");
        const shown = await page.evaluate((id) => {
          const p = window.YorlPage.panels.find((q) => q.type.id === id);
          return { values: p.values.slice(), said: p.designer.said.textContent, command: window.YorlPage.command() };
        }, designed.id);
        const host = childProcess.spawnSync(path.join(nativeDist, "yorl-host"),
                                            ["info", path.join(nativeDist, designed.plugin + ".so"), "--design", "peak,f=2.5kHz,q=2,gain=6dB"],
                                            { encoding: "utf8" });
        assert.equal(host.status, 0, host.stderr);
        const line = /values: b0=(\d+), a1 % 1\+a2=(\d+), b1=(\d+), a2=(\d+), b2=(\d+)/.exec(host.stdout);
        assert.ok(line, host.stdout);
        assert.deepEqual(shown.values, line.slice(1).map(Number));
        assert.match(shown.said, /largest deviation: [0-9.]+ dB/);
        designed.parameters.forEach((p, i) => assert.ok(shown.command.includes(p.name + "=" + shown.values[i]), shown.command));
        await page.select("#machine-" + designed.id + "-setting", designed.defaultsChoice);
      });
    }

    await check("a typed value that is no value of the parameter is refused in place; a raw value #N, a quantity in a unit and a bare number in the shown unit are taken; the menu says (edited)", async () => {
      const m = machines[0];
      const panel = "#machine-" + m.id;
      await page.select(panel + "-setting", m.settings[0].name);
      const entry = panel + "-p0-entry";
      const before = await page.evaluate((id) => window.YorlPage.panels.find((p) => p.type.id === id).values.slice(), m.id);
      for (const typed of ["abc", "", "#1.5", "#" + (m.parameters[0].max + 1), "#" + (m.parameters[0].min - 1), "1e3", "3 dB"]) {
        await page.$eval(entry, (e, t) => { e.value = t; e.dispatchEvent(new Event("change")); }, typed);
        const state = await page.evaluate((id, sel) => ({
          values: window.YorlPage.panels.find((p) => p.type.id === id).values.slice(),
          invalid: document.querySelector(sel).getAttribute("aria-invalid"),
          text: document.querySelector(sel).value,
        }), m.id, entry);
        assert.deepEqual(state.values, before, "typed " + JSON.stringify(typed));
        assert.equal(state.invalid, "true", "the box is marked for " + JSON.stringify(typed));
        assert.equal(state.text, typed, "the box keeps what was typed");
      }
      const menuText = () => page.$eval(panel + "-setting", (s) => s.options[s.selectedIndex].textContent);
      assert.equal(await menuText(), m.settings[0].name);
      const other = before[0] === m.parameters[0].min ? m.parameters[0].min + 1 : m.parameters[0].min;
      await page.$eval(entry, (e, t) => { e.value = t; e.dispatchEvent(new Event("change")); }, " #" + other + " ");
      const after = await page.evaluate((id, sel) => ({
        value: window.YorlPage.panels.find((p) => p.type.id === id).values[0],
        invalid: document.querySelector(sel).getAttribute("aria-invalid"),
        slider: document.querySelector(sel.replace("-entry", "")).value,
      }), m.id, entry);
      assert.deepEqual(after, { value: other, invalid: "false", slider: String(other) });
      assert.equal(await menuText(), m.settings[0].name + " (edited)");
      // A bare number is in the unit the parameter's text shows, as in the DAW editions, and the box
      // then shows the raw value taken.
      const typedValues = { "Delta T": [["1", 4096], ["125 ms", 4096]], Attenuation: [["50", 128], ["-6dB", 128]],
                            b0: [["1", 49151], ["-0.5", 24575]] };
      for (const machine of machines) {
        for (const [index, parameter] of machine.parameters.entries()) {
          for (const [typed, raw] of typedValues[parameter.name] || []) {
            const box = "#machine-" + machine.id + "-p" + index + "-entry";
            await page.$eval(box, (e, t) => { e.value = t; e.dispatchEvent(new Event("change")); }, typed);
            const taken = await page.evaluate((id, i, sel) => [window.YorlPage.panels.find((p) => p.type.id === id).values[i],
                                                              document.querySelector(sel).value], machine.id, index, box);
            assert.deepEqual(taken, [raw, "#" + raw], parameter.name + " " + typed);
          }
        }
      }
    });

    await check("a refused tempo is said in a line that is the boxes' description and a live region; a tick too long is refused", async () => {
      const cases = [["2", "1", /^a tick of 1323000 samples is longer than 1048576/, ["true", "true"]],
                     ["abc", "4", /^the tempo takes 1 to 10000 BPM/, ["true", "false"]],
                     ["120", "0", /^ticks per beat take a whole number from 1 to 1000/, ["false", "true"]]];
      const typeTempo = (bpm, tpb) => page.evaluate((b, t) => {
        document.getElementById("bpm").value = b;
        document.getElementById("tpb").value = t;
        document.getElementById("tpb").dispatchEvent(new Event("change"));
      }, bpm, tpb);
      for (const [bpm, tpb, text, invalid] of cases) {
        await typeTempo(bpm, tpb);
        const state = await page.evaluate(() => {
          const line = document.getElementById("tempo-refusal");
          return { tick: document.getElementById("tick").textContent, line: line.textContent, shown: line.offsetHeight > 0,
                   live: !!line.closest("[aria-live], [role=status], [role=alert]"),
                   invalid: ["bpm", "tpb"].map((id) => document.getElementById(id).getAttribute("aria-invalid")) };
        });
        const what = bpm + " BPM, " + tpb + " ticks per beat";
        assert.equal(state.tick, "5512", what + ": the tempo is kept");
        assert.match(state.line, text, what);
        assert.match(state.line, /kept at 120 BPM, 4 ticks per beat$/, what);
        assert.deepEqual([state.shown, state.live, state.invalid], [true, true, invalid], what);
        for (const id of ["bpm", "tpb"]) {
          const node = await page.accessibility.snapshot({ root: await page.$("#" + id), interestingOnly: false });
          assert.equal(node.description, state.line, what + ": #" + id + "'s description");
        }
      }
      await typeTempo("120", "4");
      assert.deepEqual(await page.evaluate(() => [document.getElementById("tempo-refusal").textContent, document.getElementById("bpm").getAttribute("aria-invalid")]),
                       ["", "false"]);
    });

    await check("earlier and later are disabled at the chain's ends; each menu holds the defaults once; a bypassed panel looks bypassed", async () => {
      const ends = () => page.evaluate(() => window.YorlPage.panels.map((p) => [p.moves[-1].disabled, p.moves[1].disabled]));
      const expected = machines.map((m, i) => [i === 0, i === machines.length - 1]);
      assert.deepEqual(await ends(), expected, "in the list's order");
      const last = machines[machines.length - 1];
      await page.click("#machine-" + last.id + " button[aria-label$='earlier in the chain']");
      assert.deepEqual(await ends(), expected, "after a move");
      assert.ok(await page.evaluate((id) => {
        const e = document.activeElement;
        return e.closest("#machine-" + id) !== null && !e.disabled;
      }, last.id), "the focus stays on the moved panel's buttons");
      await page.click("#machine-" + last.id + " button[aria-label$='later in the chain']");
      const menus = await page.evaluate(() => window.YorlPage.panels.map((p) => [...p.menu.options].map((o) =>
        JSON.stringify(o.value === "" ? p.type.defaults() : p.type.setting(o.value).values))));
      menus.forEach((values, k) => assert.equal(new Set(values).size, values.length, machines[k].plugin + "'s menu: " + values.join(" ")));
      const m = machines.find((x) => x.hasSkin) || machines[0];
      const look = async () => ({ text: await page.$eval("#machine-" + m.id, (e) => e.innerText),
                                  picture: Buffer.from(await (await page.$("#machine-" + m.id + " .face")).screenshot()) });
      const running = await look();
      await page.click("#machine-" + m.id + "-bypass");
      const bypassed = await look();
      await page.click("#machine-" + m.id + "-bypass");
      assert.ok(!/\bbypassed\b/.test(running.text) && /\bbypassed\b/.test(bypassed.text), "the panel says it is bypassed");
      assert.ok(!running.picture.equals(bypassed.picture), "the face looks different bypassed");
    });

    await check("the rack's link reopens it exactly: order, values, bypasses, mix, tempo; the command is yorl-host's", async () => {
      const ids = machines.map((m) => m.id);
      const last = machines[machines.length - 1];
      await page.click("#machine-" + last.id + " button[aria-label$='earlier in the chain']");
      await page.click("#machine-" + machines[0].id + "-bypass");
      await page.$eval("#mix", (e) => { e.value = "70"; e.dispatchEvent(new Event("input")); });
      await page.$eval("#bpm", (e) => { e.value = "97.5"; e.dispatchEvent(new Event("change")); });
      await page.$eval("#tpb", (e) => { e.value = "3"; e.dispatchEvent(new Event("change")); });
      const state = () => page.evaluate(() => ({
        rack: window.YorlPage.rack(), tick: document.getElementById("tick").textContent,
        menus: window.YorlPage.panels.map((p) => p.menu.options[p.menu.selectedIndex].textContent),
      }));
      const before = await state();
      assert.notDeepEqual(before.rack.stages.map((s) => s.id), ids, "the order moved");
      assert.equal(before.tick, String(Math.floor((44100 * 60) / (97.5 * 3))));
      const command = await page.evaluate(() => window.YorlPage.command());
      assert.ok(!command.includes(machines[0].plugin + ".so"), "a bypassed machine is left out: " + command);
      assert.match(command, /--bpm 97\.5 --ticks-per-beat 3/);
      assert.match(command, /70% of this with 30% of the input/);
      const link = await page.url();
      const second = await browser.newPage();
      second.on("pageerror", (e) => errors.push("page error: " + e.message));
      await second.goto(link, { waitUntil: "load" });
      await second.waitForFunction(() => window.YorlPage && window.YorlPage.panels.every((p) => p.drawn >= 1), { timeout: 60000 });
      const after = await second.evaluate(() => ({
        rack: window.YorlPage.rack(), tick: document.getElementById("tick").textContent,
        menus: window.YorlPage.panels.map((p) => p.menu.options[p.menu.selectedIndex].textContent),
      }));
      await second.close();
      assert.deepEqual(after, before);
      // Put the rack back as it was.
      await page.$eval("#mix", (e) => { e.value = "100"; e.dispatchEvent(new Event("input")); });
      await page.$eval("#bpm", (e) => { e.value = "120"; e.dispatchEvent(new Event("change")); });
      await page.$eval("#tpb", (e) => { e.value = "4"; e.dispatchEvent(new Event("change")); });
      await page.click("#machine-" + machines[0].id + "-bypass");
      await page.click("#machine-" + last.id + " button[aria-label$='later in the chain']");
    });

    await check("each face is its DLL's skin resources, pixel for pixel, the name in its text colour", async () => {
      const skins = dllSkins(machines);
      if (skins === null) {
        console.log("     (no DLLs in " + path.join(nativeDist, "..", "win32") + ": the faces held to the bundled files only)");
      }
      for (const m of machines) {
        const shown = await page.evaluate(async (id) => {
          const p = window.YorlPage.panels.find((q) => q.type.id === id);
          if (!p.type.skin) return null;
          const pixels = async (url) => {
            const image = new Image();
            image.src = url;
            await image.decode();
            const canvas = document.createElement("canvas");
            canvas.width = image.naturalWidth;
            canvas.height = image.naturalHeight;
            const g = canvas.getContext("2d");
            g.drawImage(image, 0, 0);
            return Array.from(g.getImageData(0, 0, canvas.width, canvas.height).data);
          };
          const face = p.section.querySelector(".face");
          return { face: await pixels(p.type.skin.face), led: await pixels(p.type.skin.led), skin: p.type.skin,
                   background: face.style.backgroundImage.slice(5, -2) === p.type.skin.face,
                   color: getComputedStyle(face.querySelector("h2")).color,
                   ledLeft: p.led.style.left, ledTop: p.led.style.top };
        }, m.id);
        if (skins === null || !skins[m.id]) continue;
        const dll = skins[m.id];
        assert.ok(shown, m.plugin + " has a skin in its DLL but none on the page");
        assert.ok(shown.background, "the face is the panel's background");
        assert.deepEqual(shown.face, dibPixels(dll.SKIN), m.plugin + "'s face");
        assert.deepEqual(shown.led, dibPixels(dll.SKINLED), m.plugin + "'s LED");
        assert.deepEqual(shown.skin.ledPosition, [...dll.SKINLEDPOS]);
        assert.deepEqual(shown.skin.textColor, [...dll.TEXTCOLOR]);
        assert.equal(shown.color, "rgb(" + [...dll.TEXTCOLOR].join(", ") + ")");
        assert.deepEqual([shown.ledLeft, shown.ledTop], [dll.SKINLEDPOS[0] + "%", 2 * dll.SKINLEDPOS[1] + "%"]);
      }
    });

    await check("the protection mutes a chain above 0 dBFS, lights the clip light and says so; the meter reads after it; a Download says it peaks above 0 dBFS; " +
                "switched off the chain plays unmuted, switched on again it starts unmuted", async () => {
      // Every machine at its loudest corner: all parameters at their most, or the filter's starting state.
      const loud = await page.evaluate(() => {
        for (const p of window.YorlPage.panels) {
          p.type.descriptor.parameters.forEach((q, i) => {
            const box = p.controls[i].entry;
            box.value = "#" + q.max;
            box.dispatchEvent(new Event("change"));
          });
        }
        return window.YorlPage.rack();
      });
      const base64 = await page.evaluate((st) => window.YorlPage.renderChain(st, "drums", 0), loud.stages);
      const bytes = Buffer.from(base64, "base64");
      let peak = 0;
      for (const x of new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4)) peak = Math.max(peak, Math.abs(x));
      assert.ok(peak > 1, "the loud chain peaks at " + peak);
      const shown = () => page.evaluate(() => ({
        clip: document.getElementById("clip").classList.contains("lit"), peak: document.getElementById("peak-text").textContent,
        meter: document.getElementById("meter").value, status: document.getElementById("status").textContent,
      }));
      // A few reports of the worklet's after whatever was just done.
      const reportsLater = async () => {
        const n = await page.evaluate(() => window.YorlPage.live.reports);
        await page.waitForFunction((k) => window.YorlPage.live.reports > k + 3, { timeout: 20000 }, n);
      };
      await page.click("#play");
      await page.waitForFunction(() => document.getElementById("clip").classList.contains("lit"), { timeout: 20000 });
      await reportsLater();
      const muted = await shown();
      assert.deepEqual([muted.clip, muted.peak, muted.meter], [true, "silence", -60], "muted: silence after the protection");
      assert.match(muted.status, /^muted: the output went above 0 dBFS/);
      await page.click("#play");
      await page.click("#clip");
      assert.equal(await page.$eval("#clip", (b) => b.classList.contains("lit")), false, "a click puts the light out");
      await page.click("#download");
      await page.waitForFunction(() => /^rendered/.test(document.getElementById("status").textContent), { timeout: 60000 });
      assert.match(await page.$eval("#status", (e) => e.textContent), /above 0 dBFS/);
      await page.click("#play");
      await page.waitForFunction(() => document.getElementById("clip").classList.contains("lit"), { timeout: 20000 });
      await page.click("#protect");
      await reportsLater();
      const off = await shown();
      assert.deepEqual([off.clip, off.meter], [false, 0], "protection off: the clip light out, the meter at its top");
      assert.match(off.peak, /^\d+\.\d dBFS$/, "protection off: the loud chain plays");
      // Every machine bypassed, the chain is the input (below 0 dBFS) at once.
      for (const m of machines) await page.click("#machine-" + m.id + "-bypass");
      await page.click("#protect");
      await reportsLater();
      const on = await shown();
      assert.equal(on.clip, false, "protection on again, a quiet chain: not muted");
      assert.match(on.peak, /^-\d+\.\d dBFS$/, "protection on again, a quiet chain: it plays");
      await page.click("#play");
      for (const m of machines) await page.click("#machine-" + m.id + "-bypass");
      for (const m of machines) await page.select("#machine-" + m.id + "-setting", m.defaultsChoice);
    });

    await check("after 200 offline renders live playing still moves the meter", async () => {
      const stages = await page.evaluate(() => window.YorlPage.rack().stages);
      for (let i = 0; i < 200; ++i) await page.evaluate((st) => window.YorlPage.renderChain(st, "sweep", 0), stages);
      for (let i = 0; i < 3; ++i) await page.evaluate((st) => window.YorlPage.renderThroughWorklet(st, "sweep", 0), stages);
      await playAndWait(page);
      await page.click("#play");
    });

    const echo = machines.find((m) => m.parameters[0].name === "Delta T");
    if (echo) {
      await check(echo.plugin + ": the impulse plot marks every tap to the 40th bounce, each tap's time and level listed", async () => {
        const taps = await page.evaluate(async (id) => {
          const p = window.YorlPage.panels.find((q) => q.type.id === id);
          const drawn = p.drawn;
          [65534, 192].forEach((v, i) => {
            p.controls[i].entry.value = "#" + v;
            p.controls[i].entry.dispatchEvent(new Event("change"));
          });
          while (p.drawn === drawn || p.pending) await new Promise((r) => requestAnimationFrame(r));
          const response = YorlMachines.plot(p.type, p.values, { samplesPerTick: 5512 }).response;
          return { listed: p.tapList.querySelectorAll("tr").length - 1, marked: p.taps.length,
                   nonzero: response.filter((x) => x !== 0).length };
        }, echo.id);
        await page.select("#machine-" + echo.id + "-setting", echo.defaultsChoice);
        assert.ok(taps.marked > 40, taps.marked + " taps marked");
        assert.deepEqual([taps.listed, taps.marked], [taps.nonzero, taps.nonzero]);
      });
    }

    // Each face at a whole scale: the screen's picture of it (the name and LED hidden) is its skin
    // with each pixel a k x k block, at 1280 pixels and at 390 on a screen of two pixels per CSS pixel.
    await check("each face is drawn at a whole scale, each skin pixel a k x k block", async () => {
      for (const [width, height, deviceScaleFactor] of [[1280, 900, 1], [390, 844, 2]]) {
        await page.setViewport({ width, height, deviceScaleFactor });
        await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
        await page.waitForFunction(() => window.YorlPage.panels.every((p) => !p.pending));
        for (const m of machines.filter((x) => x.hasSkin)) {
          const face = await page.$("#machine-" + m.id + " .face");
          await face.evaluate((e) => { e.scrollIntoView(); e.querySelector("h2").style.visibility = "hidden"; });
          const shot = (await face.screenshot({ encoding: "base64" }));
          const result = await face.evaluate(async (e, id, png) => {
            e.querySelector("h2").style.visibility = "";
            const pixels = async (url) => {
              const image = new Image();
              image.src = url;
              await image.decode();
              const canvas = document.createElement("canvas");
              canvas.width = image.naturalWidth;
              canvas.height = image.naturalHeight;
              const g = canvas.getContext("2d");
              g.drawImage(image, 0, 0);
              return { width: canvas.width, height: canvas.height, data: g.getImageData(0, 0, canvas.width, canvas.height).data };
            };
            const skin = await pixels(window.YorlPage.panels.find((p) => p.type.id === id).type.skin.face);
            const seen = await pixels("data:image/png;base64," + png);
            const k = seen.width / skin.width;
            if (!Number.isInteger(k) || seen.height !== k * skin.height) return seen.width + " x " + seen.height + " for a skin of " + skin.width + " x " + skin.height;
            for (let y = 0; y < seen.height; ++y) {
              for (let x = 0; x < seen.width; ++x) {
                const a = 4 * (y * seen.width + x), b = 4 * (Math.floor(y / k) * skin.width + Math.floor(x / k));
                for (let c = 0; c < 3; ++c) {
                  if (seen.data[a + c] !== skin.data[b + c]) return "screen pixel " + x + ", " + y + " is not skin pixel " + Math.floor(x / k) + ", " + Math.floor(y / k);
                }
              }
            }
            return null;
          }, m.id, shot);
          assert.equal(result, null, m.plugin + " at " + width + " pixels, " + deviceScaleFactor + " per CSS pixel");
        }
      }
      await page.setViewport({ width: 1280, height: 900, deviceScaleFactor: 1 });
    });

    await check("screenshots of the page at 1280 and 390 pixels; the plots' peaks the same at both", async () => {
      const peaks = () => page.evaluate(async () => {
        await new Promise((r) => setTimeout(r, 400));
        while (window.YorlPage.panels.some((p) => p.pending)) await new Promise((r) => requestAnimationFrame(r));
        return window.YorlPage.panels.map((p) => p.magnitude.getAttribute("aria-label").replace(/.*; /, ""));
      });
      await page.setViewport({ width: 1280, height: 900 });
      const wide = await peaks();
      await page.screenshot({ path: path.join(work, "page-1280.png"), fullPage: true });
      await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2 });
      const narrow = await peaks();
      const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(scroll <= 390, "the page is " + scroll + " px wide at 390");
      await page.screenshot({ path: path.join(work, "page-390.png"), fullPage: true });
      await page.setViewport({ width: 1280, height: 900 });
      assert.deepEqual(narrow, wide);
      assert.ok(wide.every((t) => /^peak -?\d+\.\d dB near \d+ Hz$/.test(t)), wide.join(" | "));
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

    const demo = path.join(path.dirname(path.resolve(pagePath)), "..", "demo", "index.html");
    if (fs.existsSync(demo)) {
      await check("the demo page beside it links the live page first and fits 390 pixels", async () => {
        const second = await browser.newPage();
        await second.setViewport({ width: 390, height: 844, deviceScaleFactor: 2 });
        await second.goto("file://" + demo, { waitUntil: "load" });
        const layout = await second.evaluate(() => ({
          scroll: document.documentElement.scrollWidth,
          first: document.querySelector("a") && document.querySelector("a").getAttribute("href"),
          viewport: !!document.querySelector("meta[name=viewport]"),
        }));
        await second.screenshot({ path: path.join(work, "demo-390.png"), fullPage: false });
        await second.setViewport({ width: 1280, height: 900 });
        await second.screenshot({ path: path.join(work, "demo-1280.png"), fullPage: false });
        await second.close();
        assert.deepEqual(layout, { scroll: 390, first: "../web/index.html", viewport: true });
      });
    }

    // Over HTTP (where a missing favicon would be asked for), with every tap list open and a value
    // and a tempo refused (their red lines shown): no request fails, and axe-core finds no violation
    // in the light and the dark scheme, at 1280 and 390 pixels.
    await check("over HTTP: no request fails, and axe-core finds no violation, light and dark, at 1280 and 390 pixels", async () => {
      const root = path.dirname(path.dirname(path.resolve(pagePath)));
      const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };
      const server = http.createServer((request, response) => {
        const file = path.join(root, decodeURIComponent(new URL(request.url, "http://x").pathname));
        if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
          response.writeHead(404).end();
          return;
        }
        response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" }).end(fs.readFileSync(file));
      });
      await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
      const second = await browser.newPage();
      try {
        const failed = [];
        second.on("response", (r) => { if (r.status() >= 400) failed.push(r.status() + " " + r.url()); });
        second.on("requestfailed", (r) => failed.push("failed " + r.url().slice(0, 120)));
        second.on("pageerror", (e) => errors.push("page error over HTTP: " + e.message));
        await second.setViewport({ width: 1280, height: 900 });
        await second.goto("http://127.0.0.1:" + server.address().port + "/" + path.relative(root, path.resolve(pagePath)), { waitUntil: "networkidle0" });
        await second.waitForFunction(() => window.YorlPage && window.YorlPage.panels.every((p) => p.drawn >= 1), { timeout: 60000 });
        await second.evaluate(() => {
          const entry = window.YorlPage.panels[0].controls[0].entry;
          entry.value = "abc";
          entry.dispatchEvent(new Event("change"));
          document.getElementById("bpm").value = "0";
          document.getElementById("bpm").dispatchEvent(new Event("change"));
          for (const d of document.querySelectorAll("details")) d.open = true;
        });
        await second.addScriptTag({ content: fs.readFileSync(require.resolve("axe-core"), "utf8") });
        const found = [];
        for (const scheme of ["light", "dark"]) {
          for (const [width, height] of [[1280, 900], [390, 844]]) {
            await second.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
            await second.setViewport({ width, height });
            await second.evaluate(() => new Promise((r) => setTimeout(r, 300)));
            const violations = await second.evaluate(async () => (await axe.run(document, { resultTypes: ["violations"] })).violations
              .map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ") + (n.any[0] && n.any[0].data ? " " + JSON.stringify(n.any[0].data) : "")).join(", ")));
            for (const v of violations) found.push(scheme + ", " + width + ": " + v);
          }
        }
        assert.deepEqual(found, []);
        assert.deepEqual(failed, []);
      } finally {
        await second.close();
        server.close();
      }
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
