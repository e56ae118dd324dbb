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
//    at its defaults, gives the bits of yorl-host render run on each machine in turn, a bypassed
//    one left out.
// 4. yorl-host info's texts "at start" and "at default", at several tick lengths, are the library's.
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
      const stdout = run(host, args);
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
      const printed = run(host, args).split("\n")[0];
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

console.log(failures === 0 ? "all passed" : failures + " failed");
process.exit(failures === 0 ? 0 : 1);
