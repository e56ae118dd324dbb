// The web edition's speed beside the native build's, in one run: nanoseconds per sample of each
// machine in Node's WebAssembly (V8, as in Chromium) and, natively, from the benchmarks' timing
// program (build/linux/bench/machine_timing) started from here between the rounds.
//
//   node editions/web/bench/speed.js [LIBRARY] [NATIVE_TIMING] [ROUNDS]
//
// The cases are the native ones of the same names: the machine at its starting state or at a
// setting, over noise (the echo also over noise with every 20th sample subnormal), one block per
// tick of 128 (an AudioWorklet's quantum), 256 or 2756 samples. The web side fills the machine's
// block in the module's own memory (machine.block(n)) and runs it there, as the native side fills
// its block and calls ProcessBlock; the chain of both machines (YorlMachines.Chain, as the page's
// worklet runs it: input copied in, each block handed to the next, output copied out) is set
// beside the sum of the two native calls.
"use strict";
const childProcess = require("node:child_process");
const path = require("node:path");
const root = path.join(__dirname, "..", "..");
const [libraryPath = path.join(root, "dist/web/yorl-machines.js"),
       timing = path.join(root, "build/linux/bench/machine_timing"), roundsText = "5"] = process.argv.slice(2);
const Y = require(path.resolve(libraryPath));
const timingProgram = path.resolve(timing);
const rounds = Number(roundsText);

function noise(length, subnormalEvery) {
  let state = 12345;
  const x = new Float32Array(length);
  for (let i = 0; i < length; ++i) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    x[i] = (state / 2 ** 31 - 1) * 0.5;
    if (subnormalEvery && i % subnormalEvery === 7) x[i] = Math.sign(x[i]) * (state & 0x7fffff) * 2 ** -149;
  }
  return x;
}

const cases = [
  { name: "filter/start-noise", native: "filter/start-noise", machine: "Yorl Tavrin", values: null },
  { name: "bounce/start-13-taps", native: "bounce/start-13-taps-sse2", machine: "Yorl Sprunde", values: null },
  { name: "bounce/farthest-40-taps", native: "bounce/farthest-40-taps-sse2", machine: "Yorl Sprunde", values: [65534, 192] },
  { name: "bounce/subnormal-13-taps", native: "bounce/subnormal-13-taps-sse2", machine: "Yorl Sprunde", values: null, subnormal: true },
];
const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
const blocks = [128, 256, 2756];
const chainCase = { name: "chain filter -> bounce, start", native: ["filter/start-noise", "bounce/start-13-taps-sse2"],
                    machines: ["Yorl Tavrin", "Yorl Sprunde"] };
const total = 1 << 20;

function webNanoseconds(c, block) {
  const type = Y.find(c.machine);
  const machine = type.create({ samplesPerTick: block });
  if (c.values) machine.apply(c.values);
  const input = noise(1 << 17, c.subnormal ? 20 : 0);
  const pieces = piecesOf(input, block);
  const ns = timed(() => {
    for (let done = 0, k = 0; done < total; done += block, k = k + 1 === pieces.length ? 0 : k + 1) {
      machine.block(block).set(pieces[k]);
      machine.run(block);
    }
  });
  machine.destroy();
  return ns;
}

// The input cut into blocks once, so that the timed loop makes no view (as the worklet is handed
// its blocks, and the native side fills its block from a table).
function piecesOf(input, block) {
  const pieces = [];
  for (let at = 0; at + block <= input.length; at += block) pieces.push(input.subarray(at, at + block));
  return pieces;
}

// Nanoseconds per sample of `body` (`total` samples): warmed up once, then the median of three
// passes, as the native program gives the median of its three rounds.
function timed(body) {
  body();
  const passes = [];
  for (let pass = 0; pass < 3; ++pass) {
    const start = process.hrtime.bigint();
    body();
    passes.push(Number(process.hrtime.bigint() - start) / total);
  }
  return median(passes);
}

function chainNanoseconds(block) {
  const chain = new Y.Chain(chainCase.machines.map((name) => ({ type: Y.find(name), values: null })), { samplesPerTick: block });
  const input = noise(1 << 17, 0);
  const output = new Float32Array(block);
  const pieces = piecesOf(input, block);
  const ns = timed(() => {
    for (let done = 0, k = 0; done < total; done += block, k = k + 1 === pieces.length ? 0 : k + 1) {
      chain.process(pieces[k], output);
    }
  });
  chain.destroy();
  return ns;
}

function nativeNanoseconds() {
  const out = childProcess.execFileSync(timingProgram, ["--rounds=3", "--blocks=" + blocks.join(",")], { encoding: "utf8", cwd: root });
  const found = {};
  for (const line of out.split("\n")) {
    const m = line.match(/^(\S+)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s/);
    if (m) found[m[1] + " " + m[2]] = Number(m[4]);
  }
  return found;
}

const web = {}, native = {};
for (let round = 0; round < rounds; ++round) {
  const n = nativeNanoseconds();
  for (const c of cases) {
    for (const block of blocks) {
      const key = c.name + " " + block;
      (web[key] = web[key] || []).push(webNanoseconds(c, block));
      (native[key] = native[key] || []).push(n[c.native + " " + block]);
    }
  }
  for (const block of blocks) {
    const key = chainCase.name + " " + block;
    (web[key] = web[key] || []).push(chainNanoseconds(block));
    (native[key] = native[key] || []).push(chainCase.native.reduce((sum, name) => sum + n[name + " " + block], 0));
  }
}
console.log("ns per sample (median of " + rounds + " rounds)      block   native (SSE2)   web (SIMD128)   web/native");
console.log("(the chain's native figure is the sum of its two machines' native calls)");
for (const c of cases.concat([chainCase])) {
  for (const block of blocks) {
    const key = c.name + " " + block;
    const w = median(web[key]), n = median(native[key]);
    console.log(c.name.padEnd(36) + String(block).padStart(6) + n.toFixed(3).padStart(16) + w.toFixed(3).padStart(16) +
                (w / n).toFixed(2).padStart(12) + "x");
  }
}
