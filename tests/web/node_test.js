// The library alone in Node against the native plug-ins: the same bits and the same texts.
//
//   node node_test.js LIBRARY NATIVE_DIST SCENARIO_RUNNER WORK
//
// 1. The parity scenarios (tests/parity/machine_scenario: seeded values, tick lengths, modes and
//    blocks, every text and every block written out) replayed through the library give the same
//    bytes as the native runner through the .so.
// 2. yorl-host render --encoding float, at every named setting, the starting state and settings at
//    the ends of the ranges, gives the library's render bit for bit, and the texts it prints are the
//    library's.
// 3. A chain of machines (the build's list in order, reversed, and with the first bypassed), each
//    at its defaults, gives the bits of yorl-host render run on each machine in turn and of the
//    same chain in one command, a bypassed one left out.
// 4. yorl-host info's texts "at start" and "at default", at several tick lengths, are the library's.
// 5. The library's contract: every refused call throws its TypeError, RangeError or Error before
//    anything changed, and a destroyed machine, chain or rack refuses every call.
"use strict";
const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const wav = require("./wav.js");

const [libraryPath, nativeDist, scenarioRunner, work] = process.argv.slice(2);
const Y = require(path.resolve(libraryPath));
const host = path.join(nativeDist, "yorl-host");
fs.mkdirSync(work, { recursive: true });
let failures = 0;
function check(name, body) {
  try {
    body();
    console.log("ok   " + name);
  } catch (error) {
    failures += 1;
    console.log("FAIL " + name + "\n     " + String(error.message).split("\n").join("\n     "));
  }
}
const run = (file, args) => childProcess.execFileSync(file, args, { encoding: "utf8", maxBuffer: 1 << 28 });
// What render and plot say of their work: their summary, on the standard error.
const summary = (file, args) => {
  const r = childProcess.spawnSync(file, args, { encoding: "utf8", maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error(args.join(" ") + " exited " + r.status + ": " + r.stderr);
  return r.stderr;
};
const plottedLine = (text) => text.split("\n").find((l) => l.startsWith("plotted ")) || text;

// splitmix64 as the scenario runner has it.
class Random {
  constructor(seed) { this.state = BigInt(seed); }
  next() {
    const mask = (1n << 64n) - 1n;
    this.state = (this.state + 0x9E3779B97F4A7C15n) & mask;
    let z = this.state;
    z = ((z ^ (z >> 30n)) * 0xBF58476D1CE4E5B9n) & mask;
    z = ((z ^ (z >> 27n)) * 0x94D049BB133111EBn) & mask;
    return z ^ (z >> 31n);
  }
  below(n) { return Number(this.next() % BigInt(n)); }
  sample() { return Math.fround((this.below(1 << 25) - (1 << 24)) / 16777216); }
}

// The scenario of tests/parity/machine_scenario.cpp, through the library, as the bytes it writes.
function scenario(type, seed, rounds) {
  const random = new Random(seed);
  const chunks = [];
  const machine = type.create({ samplesPerTick: 1 + random.below(6000) });
  const parameters = type.descriptor.parameters;
  for (let round = 0; round < rounds; ++round) {
    const values = parameters.map((p) => (random.below(3) !== 0 ? p.min + random.below(p.max - p.min + 1) : null));
    machine.apply(values);
    parameters.forEach((p) => {
      const text = machine.text(p.index);
      chunks.push(Buffer.from("text " + p.index + " " + (text === null ? "(null)" : text) + "\n", "latin1"));
    });
    const count = 1 + random.below(random.below(4) === 0 ? 16 : 4000);
    const mode = [0, 1, 2, 3, 3, 3, 3, 3][random.below(8)];
    const block = new Float32Array(count);
    for (let i = 0; i < count; ++i) {
      const s = random.sample();
      block[i] = random.below(8) === 0 ? s * 0 : s;
    }
    const result = machine.processBlock(block, mode);
    chunks.push(Buffer.from("block " + round + " count " + count + " mode " + mode + " result " + (result ? 1 : 0) + "\n"));
    chunks.push(Buffer.from(block.buffer));
  }
  machine.destroy();
  return Buffer.concat(chunks);
}

// The first byte at which two buffers differ, or -1.
function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

function assertSameBits(actual, expected, what) {
  const a = Buffer.from(actual.buffer, actual.byteOffset, actual.byteLength);
  const b = Buffer.from(expected.buffer, expected.byteOffset, expected.byteLength);
  const at = firstDifference(a, b);
  assert.ok(at < 0, what + ": " + actual.length + " against " + expected.length + " samples, first difference at sample " +
            Math.floor(at / 4) + " (" + actual[Math.floor(at / 4)] + " against " + expected[Math.floor(at / 4)] + ")");
}

// The input of the renders: noise, clicks, silence for the tails, a run of subnormal samples, a sweep.
function testInput() {
  const random = new Random(7);
  const x = new Float32Array(44100);
  for (let i = 0; i < 8000; ++i) x[i] = random.sample() * 0.5;
  for (let i = 8000; i < 20000; i += 1500) x[i] = 0.9;
  for (let i = 26000; i < 27000; ++i) x[i] = (i % 2 ? -1 : 1) * (i - 25999) * 2 ** -149;
  for (let i = 30000; i < 44100; ++i) x[i] = 0.7 * Math.sin(2 * Math.PI * (40 + (i - 30000) * 0.4) * (i - 30000) / 44100);
  return x;
}

const types = Y.load();
const nativePlugin = (type) => path.join(nativeDist, type.plugin + ".so");

for (const type of types) {
  for (const seed of [1, 2, 3]) {
    check(type.plugin + ": parity scenario " + seed, () => {
      const out = path.join(work, type.id + "-scenario-" + seed + ".bin");
      run(scenarioRunner, [nativePlugin(type), String(seed), "400", out]);
      const expected = fs.readFileSync(out);
      const actual = scenario(type, seed, 400);
      const at = firstDifference(actual, expected);
      assert.ok(at < 0, "first difference at byte " + at + " of " + expected.length);
    });
  }
}

const input = testInput();
const inputPath = path.join(work, "input.wav");
fs.writeFileSync(inputPath, wav.encodeFloat([input], 44100));

// Settings by raw values (null: no change); every named setting; the ends of each range.
function cases(type) {
  const parameters = type.descriptor.parameters;
  const list = [{ name: "starting state", values: parameters.map(() => null) }];
  for (const s of type.settings) list.push({ name: "preset " + s.name, values: s.values, preset: s.name });
  list.push({ name: "all at their least", values: parameters.map((p) => p.min) });
  list.push({ name: "all at their most", values: parameters.map((p) => p.max) });
  parameters.forEach((p, i) => {
    for (const v of [p.min, p.max]) {
      list.push({ name: p.name + " " + v + " alone", values: parameters.map((q, k) => (k === i ? v : null)) });
    }
  });
  if (type.parameter("Delta T")) {
    for (const [delta, attenuation] of [[1, 192], [65534, 192], [65534, 0], [1, 0]]) {
      list.push({ name: "Delta T " + delta + ", Attenuation " + attenuation, values: [delta, attenuation], tick: 1000 });
    }
  }
  return list;
}

function parseRenderTexts(type, stdout) {
  const lines = stdout.split("\n");
  const start = lines.findIndex((l) => l.startsWith("through "));
  return type.descriptor.parameters.map((p, i) => {
    const line = lines[start + 1 + i];
    assert.ok(line.startsWith("  " + p.name), "render's line for " + p.name + ": " + line);
    const rest = line.slice(2 + p.name.length).replace(/^ +/, "");
    const raw = rest.split(" ")[0];
    return rest.slice(raw.length + 2);
  });
}

for (const type of types) {
  for (const c of cases(type)) {
    check(type.plugin + ": render, " + c.name, () => {
      const tick = c.tick || 5512;
      const tail = 2;
      const out = path.join(work, type.id + "-render.wav");
      const args = ["render", nativePlugin(type), inputPath, out, "--encoding", "float", "--tick-samples", String(tick),
                    "--tail", String(tail)];
      if (c.preset) args.push("--preset", c.preset);
      else c.values.forEach((v, i) => v !== null && args.push("--set", type.descriptor.parameters[i].name + "=" + v));
      const stdout = summary(host, args);
      const expected = wav.decodeFloat(fs.readFileSync(out))[0];
      const actual = Y.render(type, input, { values: c.values, samplesPerTick: tick, tailSamples: tail * 44100 });
      assertSameBits(actual, expected, "samples");
      const machine = type.create({ samplesPerTick: tick });
      machine.apply(c.values);
      assert.deepEqual(machine.texts(), parseRenderTexts(type, stdout));
      machine.destroy();
    });
  }
}

// A rack of one machine over three channels (the first two in one pass where the machine has a
// channels form, the third alone), in quanta of changing length: each channel as the machine
// renders it alone.
assert.ok(types.some((t) => t.channelsForm), "no machine here plays its channels in one pass");
const channelInputs = [input, Float32Array.from(input).reverse(), input.map((v, i) => input[(i * 7) % input.length])];
const quanta = [128, 37, 1, 64, 1024, 4096];
for (const type of types) {
  for (const c of cases(type)) {
    check(type.plugin + ": a rack of three channels, " + c.name + ", each channel as rendered alone", () => {
      const tick = c.tick || 5512;
      const rack = new Y.Rack([{ id: type.id, values: c.values }], { samplesPerTick: tick });
      const outputs = channelInputs.map((x) => new Float32Array(x.length));
      for (let start = 0, q = 0; start < input.length; start += quanta[q], q = (q + 1) % quanta.length) {
        const end = Math.min(start + quanta[q], input.length);
        rack.process(channelInputs.map((x) => x.subarray(start, end)), outputs.map((y) => y.subarray(start, end)));
      }
      rack.destroy();
      channelInputs.forEach((x, channel) => {
        assertSameBits(outputs[channel], Y.render(type, x, { values: c.values, samplesPerTick: tick }), "channel " + channel);
      });
    });
  }
}

// Three chains of every machine in the build's list: in order, reversed, the first bypassed.
function chainCases() {
  const ids = Y.list().map((m) => m.id);
  return [
    { name: ids.join(" -> "), order: ids, bypassed: [] },
    { name: ids.slice().reverse().join(" -> "), order: ids.slice().reverse(), bypassed: [] },
    { name: ids.join(" -> ") + " with " + ids[0] + " bypassed", order: ids, bypassed: [ids[0]] },
  ];
}
for (const c of chainCases()) {
  check("chain " + c.name + " at the defaults, as yorl-host render of each machine in turn", () => {
    const tail = 1;
    let file = inputPath;
    let first = true;
    for (const id of c.order) {
      if (c.bypassed.includes(id)) continue;
      const type = Y.find(id);
      const out = path.join(work, "chain-" + id + ".wav");
      const args = ["render", nativePlugin(type), file, out, "--encoding", "float", "--tail", first ? String(tail) : "0"];
      type.descriptor.parameters.forEach((p) => args.push("--set", p.name + "=" + p.defaultValue));
      run(host, args);
      file = out;
      first = false;
    }
    const expected = wav.decodeFloat(fs.readFileSync(file))[0];
    const stages = c.order.map((id) => ({ type: Y.find(id), values: Y.find(id).defaults(), bypass: c.bypassed.includes(id) }));
    const actual = Y.renderChain(stages, input, { tailSamples: tail * 44100 });
    assertSameBits(actual, expected, "samples");
    // The same chain as one yorl-host command: its machines joined by "+", each value addressed.
    const running = c.order.filter((id) => !c.bypassed.includes(id));
    const out = path.join(work, "chain-whole.wav");
    const args = ["render", running.map((id) => nativePlugin(Y.find(id))).join("+"), inputPath, out, "--encoding", "float",
                  "--tail", String(tail)];
    for (const id of running) Y.find(id).descriptor.parameters.forEach((p) => args.push("--set", id + ":" + p.name + "=" + p.defaultValue));
    run(host, args);
    assertSameBits(actual, wav.decodeFloat(fs.readFileSync(out))[0], "the chain's samples");
  });
}

// yorl-host plot's picture and the library's description of it (YorlMachines.plot): the printed
// summary, and the magnitude trace, band by band, at the axis yorl-host scales it to.
for (const type of types) {
  const cases = [{ name: "the defaults", values: type.defaults(), args: [] }].concat(
    type.settings.map((s) => ({ name: s.name, values: s.values, args: ["--preset", s.name] })));
  for (const c of cases) {
    check(type.plugin + ": plot at " + c.name + " as yorl-host plot draws it", () => {
      const svgPath = path.join(work, type.id + "-plot.svg");
      const args = ["plot", nativePlugin(type), svgPath].concat(c.args);
      if (c.args.length === 0) type.descriptor.parameters.forEach((p, i) => args.push("--set", p.name + "=" + c.values[i]));
      const printed = plottedLine(summary(host, args));
      const d = Y.plot(type, c.values, { samplesPerTick: 5512, sampleRate: 44100 });
      const sign = d.loudest.highDb >= 0 ? "+" : "";
      assert.ok(printed.endsWith("impulse response over " + ((1000 * d.shown) / 44100).toFixed(1) + " ms, magnitude peak " +
                                 sign + d.loudest.highDb.toFixed(1) + " dB near " + d.loudest.frequency.toFixed(0) + " Hz"), printed);
      const svg = fs.readFileSync(svgPath, "utf8");
      const traces = [...svg.matchAll(/<path d="([^"]*)" class="trace"\/>/g)].map((m) => m[1]);
      const ys = traces[traces.length - 1].split(/[ML]/).filter((t) => t !== "").map((t) => Number(t.split(" ")[1]));
      assert.equal(ys.length, d.bands.length);
      const { top, bottom } = d.magnitudeAxis;
      ys.forEach((y, i) => {
        const expected = 430 + (250 * (top - Math.min(top, Math.max(bottom, d.bands[i].highDb)))) / (top - bottom);
        assert.ok(Math.abs(y - expected) <= 0.0501, "band " + i + ": " + y + " against " + expected);
      });
    });
  }
}

// yorl-host info's columns "at start" and "at default", found by their headings.
function parseInfoTexts(type, stdout) {
  const lines = stdout.split("\n");
  const head = lines.findIndex((l) => l.trim().startsWith("#  name"));
  const from = lines[head].indexOf("at start"), middle = lines[head].indexOf("at default");
  const to = lines[head].indexOf("description");
  return type.descriptor.parameters.map((p, i) => {
    const line = lines[head + 1 + i];
    return { start: line.slice(from, middle).trim(), atDefault: line.slice(middle, to).trim() };
  });
}

for (const type of types) {
  for (const tick of [1, 5512, 22050, 65534, 1048576]) {
    check(type.plugin + ": info's texts at " + tick + " samples per tick", () => {
      const expected = parseInfoTexts(type, run(host, ["info", nativePlugin(type), "--tick-samples", String(tick)]));
      const machine = type.create({ samplesPerTick: tick });
      const start = machine.texts();
      machine.apply(type.defaults());
      const atDefault = machine.texts();
      machine.destroy();
      assert.deepEqual(start.map((s, i) => ({ start: s, atDefault: atDefault[i] })), expected);
    });
  }
  check(type.plugin + ": descriptor and commands as info gives them", () => {
    const stdout = run(host, ["info", nativePlugin(type)]);
    const d = type.descriptor;
    assert.ok(stdout.startsWith(d.name + ' (short name "' + d.shortName + '") by ' + d.author + "\n"), stdout.split("\n")[0]);
    const commands = d.commands.length === 0 ? "none" : d.commands.map((c, i) => i + ' "' + c + '"').join(", ");
    assert.ok(stdout.includes("  commands    " + commands + "\n"));
    const machine = type.create();
    d.commands.forEach((c, i) => assert.notEqual(machine.runCommand(i), "", "command " + c + " shows a text"));
    machine.destroy();
    for (const p of d.parameters) {
      const row = new RegExp("^\\s+" + p.index + "\\s+" + p.name.replace(/[.*+?^${}()|[\]\\%]/g, "\\$&") + "\\s+" +
                             (p.type === 2 ? "1 byte" : "2 bytes") + "\\s+" + p.min + "\\s+" + p.max + "\\s+" +
                             p.defaultValue + "\\s+" + p.noValue + "\\s", "m");
      assert.match(stdout, row);
    }
  });
}

// The library's contract: a call it refuses throws the error named, with a clear text, before
// anything changed. Each row is done on one machine of a twin pair; the pair must then give the
// same texts and bits for the same further calls (a refused call moved no state). `call` gets the
// machine (or, for `library` rows, nothing) and the row's type.
const errorKinds = { TypeError, RangeError, Error };
function refuses(what, kind, text, body) {
  let thrown = null;
  try {
    body();
  } catch (error) {
    thrown = error;
  }
  assert.ok(thrown !== null, what + ": taken");
  assert.equal(thrown.constructor, errorKinds[kind], what + ": " + thrown.constructor.name + " " + thrown.message);
  assert.match(thrown.message, text, what);
}
function machineRows(type) {
  const parameters = type.descriptor.parameters, p = parameters[0], count = parameters.length;
  const commands = type.descriptor.commands.length;
  const n = (v) => parameters.map((q, i) => (i === 0 ? v : null));
  const rows = [];
  for (const v of [0, NaN, -5, 2 ** 31, 1e12, 1048577, 2.5, Infinity]) {
    rows.push({ name: "create({samplesPerTick: " + v + "})", kind: "RangeError", text: /samplesPerTick is a whole number from 1 to 1048576/,
                library: () => type.create({ samplesPerTick: v }) });
  }
  for (const v of ["100", true, null, 10n]) {
    rows.push({ name: "create({samplesPerTick: " + String(v) + "})", kind: "TypeError", text: /samplesPerTick/,
                library: () => type.create({ samplesPerTick: v }) });
  }
  for (const v of [0, NaN, -100, 1e12, 1048577, 0.5]) {
    rows.push({ name: "setTick(" + v + ")", kind: "RangeError", text: /samplesPerTick is a whole number from 1 to 1048576/, call: (m) => m.setTick(v) });
  }
  rows.push({ name: "setTick(\"100\")", kind: "TypeError", text: /samplesPerTick/, call: (m) => m.setTick("100") });
  rows.push({ name: "setTick()", kind: "TypeError", text: /samplesPerTick/, call: (m) => m.setTick() });
  for (const [label, v] of [["true", true], ["[300]", [300]], ["\"0x100\"", "0x100"], ["10n", 10n], ["\"ten\"", "ten"], ["\"\"", ""], ["{}", {}]]) {
    rows.push({ name: "apply, " + p.name + " = " + label + " by index", kind: "TypeError", text: new RegExp(p.name + " takes a whole number"), call: (m) => m.apply(n(v)) });
    rows.push({ name: "apply, " + p.name + " = " + label + " by name", kind: "TypeError", text: new RegExp(p.name + " takes a whole number"), call: (m) => m.apply({ [p.name]: v }) });
  }
  for (const v of [p.max + 1, p.min - 1, 1.5, NaN, Infinity, "1e3", "1.5"]) {
    rows.push({ name: "apply, " + p.name + " = " + String(v), kind: typeof v === "string" ? "TypeError" : "RangeError", text: new RegExp(p.name + " takes a whole number from " + p.min + " to " + p.max),
                call: (m) => m.apply(n(v)) });
  }
  rows.push({ name: "apply(\"2048\")", kind: "TypeError", text: /values are an array or an object/, call: (m) => m.apply("2048") });
  rows.push({ name: "apply(2048)", kind: "TypeError", text: /values are an array or an object/, call: (m) => m.apply(2048) });
  rows.push({ name: "apply, an unknown name", kind: "RangeError", text: /unknown parameter "Nonesuch"/, call: (m) => m.apply({ Nonesuch: 1 }) });
  rows.push({ name: "apply, a misspelt name", kind: "RangeError", text: /unknown parameter/, call: (m) => m.apply({ [p.name + "x"]: p.min }) });
  rows.push({ name: "apply, a known value beside an unknown name", kind: "RangeError", text: /unknown parameter/, call: (m) => m.apply({ [p.name]: p.max, Nonesuch: 1 }) });
  rows.push({ name: "apply, more values than parameters", kind: "RangeError", text: /parameters, not/, call: (m) => m.apply(parameters.map((q) => q.min).concat([0])) });
  rows.push({ name: "apply, one parameter named twice", kind: "RangeError", text: /named twice/, call: (m) => m.apply({ [p.name]: p.min, [p.name.toUpperCase() + " "]: p.max }) });
  rows.push({ name: "process, a plain Array", kind: "TypeError", text: /Float32Array/, call: (m) => m.process([0.5, 0.25, 0, 0]) });
  rows.push({ name: "process, a Float64Array", kind: "TypeError", text: /Float32Array/, call: (m) => m.process(new Float64Array(16).fill(0.5)) });
  rows.push({ name: "process, mode 9", kind: "RangeError", text: /mode/, call: (m) => m.process(new Float32Array(16).fill(0.5), 9) });
  rows.push({ name: "processBlock, too long", kind: "RangeError", text: /block's length/, call: (m) => m.processBlock(new Float32Array(m.capacity + 1).fill(0.5)) });
  rows.push({ name: "processBlock, a plain Array", kind: "TypeError", text: /Float32Array/, call: (m) => m.processBlock([0.5, 0.25]) });
  rows.push({ name: "block(0)", kind: "RangeError", text: /block's length/, call: (m) => m.block(0) });
  rows.push({ name: "block(\"16\")", kind: "TypeError", text: /block's length/, call: (m) => m.block("16") });
  rows.push({ name: "run(0)", kind: "RangeError", text: /block's length/, call: (m) => m.run(0) });
  rows.push({ name: "run(16, -1)", kind: "RangeError", text: /mode/, call: (m) => m.run(16, -1) });
  for (const v of [-1, count, 1.5]) {
    rows.push({ name: "text(" + v + ")", kind: "RangeError", text: /parameter's index/, call: (m) => m.text(v) });
  }
  rows.push({ name: "text('x')", kind: "TypeError", text: /parameter's index/, call: (m) => m.text("x") });
  rows.push({ name: "text()", kind: "TypeError", text: /parameter's index/, call: (m) => m.text() });
  for (const v of [-1, commands, 5, 0.5, "0"]) {
    rows.push({ name: "runCommand(" + String(v) + ")", kind: typeof v === "string" || commands === 0 ? (commands === 0 ? "RangeError" : "TypeError") : "RangeError", text: /command/,
                call: (m) => m.runCommand(v) });
  }
  // A destroyed machine: every call refused, and none writes into the module's memory.
  const gone = [["process(400 samples)", (m) => m.process(new Float32Array(400).fill(0.5))],
                ["process(600 samples)", (m) => m.process(new Float32Array(600).fill(0.5))],
                ["processBlock", (m) => m.processBlock(new Float32Array(16).fill(0.5))], ["block(16)", (m) => m.block(16)],
                ["run(16)", (m) => m.run(16)], ["texts()", (m) => m.texts()], ["text(0)", (m) => m.text(0)],
                ["apply(defaults)", (m) => m.apply(type.defaults())], ["apply(null)", (m) => m.apply(null)],
                ["runCommand(0)", (m) => m.runCommand(0)], ["setTick(100)", (m) => m.setTick(100)]];
  for (const [label, call] of gone) {
    rows.push({ name: "destroyed, then " + label, kind: "Error", text: /^this machine was destroyed$/, destroyed: true, call });
  }
  return rows;
}

// The same further calls on both twins: a setting, blocks of each mode, a tick change, the texts.
function follow(type, machine) {
  const parameters = type.descriptor.parameters;
  const out = [];
  machine.apply(parameters.map((q, i) => (i % 2 === 0 ? q.max : null)));
  for (const mode of [3, 1, 2, 3]) {
    const x = new Float32Array(300);
    for (let i = 0; i < x.length; ++i) x[i] = Math.fround(Math.sin(i * 0.37) * 0.5);
    machine.process(x, mode);
    out.push(Buffer.from(x.buffer).toString("hex"));
  }
  machine.setTick(777);
  out.push(JSON.stringify(machine.texts()));
  return out.join("\n");
}

for (const type of types) {
  for (const row of machineRows(type)) {
    check(type.plugin + ": contract, " + row.name + " is refused with " + row.kind + ", nothing changed", () => {
      const memory = () => type.exports.memory.buffer;
      if (row.library) {
        const before = memory().byteLength;
        refuses(row.name, row.kind, row.text, row.library);
        assert.equal(memory().byteLength, before, "the module's memory grew");
        return;
      }
      const twin = type.create({ samplesPerTick: 1000 }), machine = type.create({ samplesPerTick: 1000 });
      try {
        if (row.destroyed) {
          machine.destroy();
          const bytes = new Uint8Array(memory()).slice();
          refuses(row.name, row.kind, row.text, () => row.call(machine));
          const after = new Uint8Array(memory());
          assert.ok(after.length === bytes.length && after.every((b, i) => b === bytes[i]), "the call wrote into the module's memory");
          // A machine made after it works as any other.
          const fresh = type.create({ samplesPerTick: 1000 });
          try {
            assert.equal(follow(type, fresh), follow(type, twin));
          } finally {
            fresh.destroy();
          }
          return;
        }
        refuses(row.name, row.kind, row.text, () => row.call(machine));
        assert.equal(follow(type, machine), follow(type, twin), "the refused call changed the machine");
      } finally {
        twin.destroy();
        machine.destroy();
      }
    });
  }

  // A value's getter is the caller's code: one that destroys the machine while apply reads the
  // values gets the destroyed machine's error, and nothing is written into the module's memory.
  check(type.plugin + ": contract, a getter that destroys its machine in the middle of apply", () => {
    const p = type.descriptor.parameters[0];
    for (const [by, values] of [["name", {}], ["index", []]]) {
      const machine = type.create();
      let bytes = null;
      Object.defineProperty(values, by === "name" ? p.name : "0", {
        enumerable: true, get() { machine.destroy(); bytes = new Uint8Array(type.exports.memory.buffer).slice(); return p.min; },
      });
      refuses("by " + by, "Error", /^this machine was destroyed$/, () => machine.apply(values));
      const after = new Uint8Array(type.exports.memory.buffer);
      assert.ok(after.length === bytes.length && after.every((b, i) => b === bytes[i]), "by " + by + ": apply wrote into the module's memory");
    }
  });

  // A machine's name as yorl-host takes it: its id, plug-in or descriptor name, in any case.
  check(type.plugin + ": find takes a machine's name in any case, as yorl-host does", () => {
    for (const name of [type.id, type.id.toUpperCase(), "yorl-" + type.id, type.plugin, type.plugin.toUpperCase(),
                        type.plugin.replace(/ /g, "_").toLowerCase(), type.descriptor.name, type.descriptor.name.toUpperCase()]) {
      assert.equal(Y.find(name), type, name);
    }
    assert.equal(Y.find(type.id + "x"), null);
  });

  // Names as yorl-host matches them: case, spaces, dashes and underscores aside.
  check(type.plugin + ": contract, parameter names matched as yorl-host matches them", () => {
    const parameters = type.descriptor.parameters;
    const exact = {}, loose = {};
    parameters.forEach((q, i) => {
      exact[q.name] = q.min + ((i + 1) % (q.max - q.min + 1));
      loose[q.name.toUpperCase().replace(/ /g, i % 2 ? "_" : "-") + " "] = exact[q.name];
    });
    const a = type.create(), b = type.create();
    try {
      a.apply(exact);
      b.apply(loose);
      assert.deepEqual(b.texts(), a.texts());
      assert.equal(type.parameter(parameters[0].name.toLowerCase().replace(/ /g, "_")), parameters[0]);
      assert.equal(type.parameter("Nonesuch"), null);
      if (type.settings.length) assert.equal(type.setting(type.settings[0].name.toUpperCase()), type.settings[0]);
      a.apply({ [parameters[0].name]: String(parameters[0].max) });  // a string of digits, as --set takes it
      assert.equal(a.text(0), (b.apply({ [parameters[0].name]: parameters[0].max }), b.text(0)));
    } finally {
      a.destroy();
      b.destroy();
    }
  });
}

// The library's functions and the page's Chain and Rack: each refusal before any machine is made
// (the module's memory does not grow) or, for a made chain or rack, before it changes.
{
  const type = types[0], p = type.descriptor.parameters[0], id = type.id;
  const x = () => new Float32Array(256).fill(0.25);
  const rows = [
    ["render, samplesPerTick -1", "RangeError", /samplesPerTick/, () => Y.render(type, x(), { samplesPerTick: -1 })],
    ["render, samplesPerTick 0.5", "RangeError", /samplesPerTick/, () => Y.render(type, x(), { samplesPerTick: 0.5 })],
    ["render, a plain Array", "TypeError", /Float32Array/, () => Y.render(type, [0.5, 0.5], {})],
    ["render, a type by name", "TypeError", /machine type/, () => Y.render(type.plugin, x(), {})],
    ["render, a value out of range", "RangeError", /takes a whole number/, () => Y.render(type, x(), { values: [p.max + 1] })],
    ["render, tailSamples -1", "RangeError", /tailSamples/, () => Y.render(type, x(), { tailSamples: -1 })],
    ["render, tailSamples \"1\"", "TypeError", /tailSamples/, () => Y.render(type, x(), { tailSamples: "1" })],
    ["renderChain, block 0", "RangeError", /block/, () => Y.renderChain([{ type }], x(), { block: 0 })],
    ["renderChain, stages not an array", "TypeError", /the stages are an array/, () => Y.renderChain({ type }, x())],
    ["impulseResponse, length 0", "RangeError", /length/, () => Y.impulseResponse(type, null, { length: 0 })],
    ["plot, sample rate NaN", "RangeError", /sample rate/, () => Y.plot(type, null, { sampleRate: NaN })],
    ["find(42)", "TypeError", /name is a string/, () => Y.find(42)],
    ["Chain, a type by name", "TypeError", /machine type/, () => new Y.Chain([{ type: id }])],
    ["Chain, samplesPerTick 0", "RangeError", /samplesPerTick/, () => new Y.Chain([{ type }], { samplesPerTick: 0 })],
    ["Chain, mix 2", "RangeError", /mix/, () => new Y.Chain([{ type }], { mix: 2 })],
    ["Chain, mix \"0.5\"", "TypeError", /mix/, () => new Y.Chain([{ type }], { mix: "0.5" })],
    ["Chain, a value out of range in the second stage", "RangeError", /takes a whole number/,
     () => new Y.Chain([{ type }, { type, values: [p.max + 1] }])],
    ["Chain, bypass \"yes\"", "TypeError", /bypass/, () => new Y.Chain([{ type, bypass: "yes" }])],
    ["Chain, the same machine twice", "RangeError", /in the chain twice/, () => new Y.Chain([{ type }, { type, bypass: true }])],
    ["Rack, the same machine twice", "RangeError", /in the rack twice/, () => new Y.Rack([{ id }, { id }])],
    ["magnitudeResponse, a plain Array", "TypeError", /Float32Array/, () => Y.magnitudeResponse([1, 0], 44100, 20, 22050, 840)],
    ["magnitudeResponse, an empty response", "RangeError", /response's length/, () => Y.magnitudeResponse(new Float32Array(0), 44100, 20, 22050, 840)],
    ["magnitudeResponse, sample rate 0", "RangeError", /sample rate/, () => Y.magnitudeResponse(x(), 0, 20, 22050, 840)],
    ["magnitudeResponse, highHz above half the rate", "RangeError", /bands lie/, () => Y.magnitudeResponse(x(), 44100, 20, 30000, 840)],
    ["magnitudeResponse, lowHz 0", "RangeError", /bands lie/, () => Y.magnitudeResponse(x(), 44100, 0, 22050, 840)],
    ["magnitudeResponse, lowHz \"20\"", "TypeError", /bands lie/, () => Y.magnitudeResponse(x(), 44100, "20", 22050, 840)],
    ["magnitudeResponse, 0 bands", "RangeError", /number of bands/, () => Y.magnitudeResponse(x(), 44100, 20, 22050, 0)],
    ["magnitudeResponse, 1e9 bands", "RangeError", /number of bands/, () => Y.magnitudeResponse(x(), 44100, 20, 22050, 1e9)],
    ["shownLength, a plain Array", "TypeError", /Float32Array/, () => Y.shownLength([1, 0.5])],
    ["shownLength, an empty response", "RangeError", /response's length/, () => Y.shownLength(new Float32Array(0))],
    ["Rack, an unknown id", "RangeError", /no machine "nonesuch"/, () => new Y.Rack([{ id: "nonesuch" }])],
    ["Rack, samplesPerTick 1048577", "RangeError", /samplesPerTick/, () => new Y.Rack([{ id }], { samplesPerTick: 1048577 })],
    ["Rack, mix NaN", "RangeError", /mix/, () => new Y.Rack([{ id }], { mix: NaN })],
    ["Rack, values out of range", "RangeError", /takes a whole number/, () => new Y.Rack([{ id, values: [p.max + 1] }])],
    ["Rack, values by name", "TypeError", /array/, () => new Y.Rack([{ id, values: { [p.name]: p.min } }])],
  ];
  for (const [name, kind, text, body] of rows) {
    check("contract, " + name + " is refused with " + kind + ", no machine left made", () => {
      const before = type.exports.memory.buffer.byteLength;
      refuses(name, kind, text, body);
      assert.equal(type.exports.memory.buffer.byteLength, before, "the module's memory grew");
    });
  }

  // render's tick of -1 must not hang: in a child, with a time limit.
  check("contract, render with samplesPerTick -1 returns at once", () => {
    const script = "const Y = require(" + JSON.stringify(path.resolve(libraryPath)) + "); try { Y.render(Y.load()[0], new Float32Array(100), " +
                   "{ samplesPerTick: -1 }); console.log('taken'); } catch (e) { console.log(e.constructor.name + ': ' + e.message); }";
    const result = childProcess.spawnSync(process.execPath, ["-e", script], { encoding: "utf8", timeout: 20000 });
    assert.equal(result.signal, null, "render did not return within 20 s");
    assert.match(result.stdout.trim(), /^RangeError: samplesPerTick is a whole number from 1 to 1048576, not -1$/);
  });

  // 300 failed renders and chains free their machines: the module's memory stays as it is.
  check("contract, 300 failed renders and chains leave the module's memory as it is", () => {
    const input = new Float32Array(64);
    const before = type.exports.memory.buffer.byteLength;
    for (let i = 0; i < 300; ++i) {
      for (const body of [() => Y.render(type, input, { values: [p.max + 1] }), () => Y.renderChain([{ type }, { type, values: [p.max + 1] }], input)]) {
        assert.throws(body, RangeError);
      }
    }
    assert.equal(type.exports.memory.buffer.byteLength, before);
  });

  // A made chain and rack: a refused call changes nothing; a destroyed one refuses every call.
  const chainRows = [
    ["setTick(0)", "RangeError", /samplesPerTick/, (c) => c.setTick(0)],
    ["process, plain Arrays", "TypeError", /Float32Array/, (c) => c.process([0.5], [0])],
    ["process, input and output of two lengths", "RangeError", /as long as the output/, (c) => c.process(x(), new Float32Array(128))],
    ["process, an output longer than the capacity", "RangeError", /output's length/, (c) => c.process(null, new Float32Array(c.capacity + 1))],
    ["reorder(\"" + id + "\")", "TypeError", /order/, (c) => c.reorder(id)],
    ["reorder, an unknown id", "RangeError", /order/, (c) => c.reorder(["nonesuch"])],
  ];
  const rackRows = [
    ["apply, an unknown id", "RangeError", /no machine "nonesuch" in this rack/, (r) => r.apply("nonesuch", [p.min])],
    ["apply, a value out of range", "RangeError", /takes a whole number/, (r) => r.apply(id, [p.max + 1])],
    ["apply, true", "TypeError", /takes a whole number/, (r) => r.apply(id, [true])],
    ["setBypass, an unknown id", "RangeError", /no machine/, (r) => r.setBypass("nonesuch", true)],
    ["setBypass, \"yes\"", "TypeError", /bypass/, (r) => r.setBypass(id, "yes")],
    ["setTick(-1)", "RangeError", /samplesPerTick/, (r) => r.setTick(-1)],
    ["setMix(NaN)", "RangeError", /mix/, (r) => r.setMix(NaN)],
    ["reorder, an unknown id", "RangeError", /order/, (r) => r.reorder(["nonesuch"])],
    ["process, not arrays", "TypeError", /array/, (r) => r.process(null, x())],
    ["process, outputs of two lengths", "RangeError", /samples long/, (r) => r.process([], [new Float32Array(128), new Float32Array(64)])],
    ["process, a Float64Array input", "TypeError", /Float32Array/, (r) => r.process([new Float64Array(128)], [new Float32Array(128)])],
    ["process, 1025 outputs", "RangeError", /at most 1024 channels/, (r) => r.process([], Array.from({ length: 1025 }, () => new Float32Array(128)))],
    ["setProtect(\"on\")", "TypeError", /protect/, (r) => r.setProtect("on")],
  ];
  const playChain = (c) => {
    const out = [];
    for (let k = 0; k < 3; ++k) {
      const o = new Float32Array(128);
      c.process(x().subarray(0, 128), o);
      out.push(Buffer.from(o.buffer).toString("hex"));
    }
    return out.join("");
  };
  const playRack = (r) => {
    const out = [];
    for (let k = 0; k < 3; ++k) {
      const o = [new Float32Array(128), new Float32Array(128)];
      r.process([x().subarray(0, 128)], o);
      out.push(Buffer.from(o[0].buffer).toString("hex") + Buffer.from(o[1].buffer).toString("hex"));
    }
    return out.join("") + JSON.stringify(r.stages);
  };
  const makeChain = () => new Y.Chain(types.map((t) => ({ type: t, values: t.defaults() })), { samplesPerTick: 500, mix: 0.5 });
  const makeRack = () => new Y.Rack(types.map((t) => ({ id: t.id, values: t.defaults(), bypass: false })), { samplesPerTick: 500, mix: 0.5 });
  for (const [what, make, play, rows, gone] of [["Chain", makeChain, playChain, chainRows, /^this chain was destroyed$/],
                                                ["Rack", makeRack, playRack, rackRows, /^this rack was destroyed$/]]) {
    for (const [name, kind, text, body] of rows) {
      check("contract, " + what + "." + name + " is refused with " + kind + ", nothing changed", () => {
        const a = make(), b = make();
        try {
          if (what === "Rack") { play(a); play(b); }  // its chains made
          refuses(name, kind, text, () => body(a));
          assert.equal(play(a), play(b), "the refused call changed the " + what);
        } finally {
          a.destroy();
          b.destroy();
        }
      });
    }
    check("contract, a destroyed " + what + " refuses process and setTick", () => {
      const a = make();
      play(a);
      a.destroy();
      const before = type.exports.memory.buffer.byteLength;
      refuses("process", "Error", gone, () => play(a));
      refuses("setTick", "Error", gone, () => a.setTick(100));
      assert.equal(type.exports.memory.buffer.byteLength, before, "the module's memory grew");
    });
  }
}

// The rack's protection, on a rack whose machines are all bypassed (its output is its input): it
// mutes above 0 dBFS, its peak is the output's after it, and switched off or on it starts unmuted.
check("Rack: the protection mutes, the peak is read after it, and off or on again it starts unmuted", () => {
  const rack = new Y.Rack(types.map((t) => ({ id: t.id, bypass: true })), { protect: true });
  const quantum = (level) => {
    const out = [new Float32Array(128)];
    const over = rack.process([new Float32Array(128).fill(level)], out);
    return { over, out: out[0], muted: rack.muted };
  };
  try {
    for (let k = 0; k < 3; ++k) quantum(2);  // faded to silence within 256 samples
    rack.peak = 0;
    const muted = quantum(2);
    assert.deepEqual([muted.over, muted.muted, muted.out.every((v) => v === 0), rack.peak], [true, true, true, 0], "muted, the peak after the protection");
    for (const [step, level, expected] of [["off", 0.5, 0.5], ["off", 2, 2], ["on", 0.5, 0.5]]) {
      rack.setProtect(step === "on");
      rack.peak = 0;
      const q = quantum(level);
      assert.equal(q.muted, false, "switched " + step);
      assert.ok(q.out.every((v) => v === expected), "switched " + step + ", " + level + " in: " + q.out[0] + " out");
      assert.equal(rack.peak, expected);
    }
  } finally {
    rack.destroy();
  }
});

// Seeded random calls with hostile arguments: every call is taken or refused with a TypeError,
// RangeError or Error of the library's own (never a WebAssembly trap or a JS engine's TypeError of
// a missing property), and the module's memory stays bounded.
check("contract, 3000 seeded random calls with hostile arguments", () => {
  const random = new Random(36);
  const pick = (list) => list[random.below(list.length)];
  const hostile = [undefined, null, true, false, 0, -1, 1, 2, 3, 9, 0.5, NaN, Infinity, -Infinity, 2 ** 31, 2 ** 53, 1048576, 1048577,
                   10n, "", "0", "0x100", "1e3", "x", [], [300], [null], {}, { Nonesuch: 1 }, new Float32Array(0),
                   new Float32Array(16), new Float64Array(16), new Float32Array(5000), () => 0, Symbol("s")];
  const type = types[0];
  const machines = [];
  const calls = [
    () => machines.push(type.create(pick([undefined, {}, { samplesPerTick: pick(hostile) }, pick(hostile)]))),
    (m) => m.apply(pick(hostile)), (m) => m.apply(type.descriptor.parameters.map(() => pick(hostile))),
    (m) => m.apply({ [pick(type.descriptor.parameters).name]: pick(hostile) }),
    (m) => m.process(pick(hostile), pick([undefined, pick(hostile)])), (m) => m.processBlock(pick(hostile), pick(hostile)),
    (m) => m.block(pick(hostile)), (m) => m.run(pick(hostile), pick(hostile)), (m) => m.text(pick(hostile)),
    (m) => m.runCommand(pick(hostile)), (m) => m.setTick(pick(hostile)), (m) => m.texts(), (m) => m.destroy(),
    () => Y.render(type, pick(hostile), { samplesPerTick: pick([pick(hostile), 64]), tailSamples: pick([undefined, pick(hostile)]) }),
    () => new Y.Chain([{ type, values: pick(hostile), bypass: pick([undefined, pick(hostile)]) }], { samplesPerTick: pick(hostile) }).destroy(),
  ];
  const ours = /^(this (machine|chain|rack) was destroyed|.* (is|are|takes|has) .*|unknown parameter .*|no machine .*|.* named twice)$/;
  for (let i = 0; i < 3000; ++i) {
    const k = random.below(calls.length);
    const m = machines.length ? pick(machines) : null;
    if (k !== 0 && k < 13 && m === null) continue;
    try {
      calls[k](m);
    } catch (error) {
      assert.ok(error instanceof TypeError || error instanceof RangeError || error.constructor === Error,
                "call " + i + ": " + error.constructor.name + " " + error.message);
      assert.match(error.message, ours, "call " + i);
    }
    if (machines.length > 20) machines.splice(0, 10).forEach((x) => x.destroy());
  }
  machines.forEach((x) => x.destroy());
  assert.ok(type.exports.memory.buffer.byteLength <= 64 << 20, "the module's memory grew to " + type.exports.memory.buffer.byteLength);
});

console.log(failures === 0 ? "all passed" : failures + " failed");
process.exit(failures === 0 ? 0 : 1);
