// The filter's channels in one pass in the web edition, beside one machine per channel and one
// machine in mono, interleaved in one run: nanoseconds per frame in Node's WebAssembly, each
// block refilled from the same noise at the "low-pass" setting, at an AudioWorklet's quantum (128
// frames). First the machines alone (Machine.run on each channel, Machine.runPair on both), then
// the page's YorlMachines.Rack over the same channels (a rack of two channels, two racks of one).
//
//   node editions/web/bench/channels.js [LIBRARY] [ROUNDS]
"use strict";
const path = require("node:path");
const root = path.join(__dirname, "..", "..", "..");
const [libraryPath = path.join(root, "dist/web/yorl-machines.js"), roundsText = "9"] = process.argv.slice(2);
const Y = require(path.resolve(libraryPath));
const rounds = Number(roundsText);
const n = 128, blocks = 8192;

const type = Y.list().map((m) => Y.find(m.id)).find((t) => t.channelsForm);
if (!type) throw new Error("no machine in this build plays its channels in one pass");
const values = type.setting("low-pass") ? type.setting("low-pass").values : type.defaults();
let state = 12345;
const noise = new Float32Array(n * 64).map(() => {
  state = (Math.imul(state, 1103515245) + 12345) >>> 0;
  return (state / 2 ** 31 - 1) * 0.5;
});
const pieces = Array.from({ length: 64 }, (_, k) => noise.subarray(k * n, k * n + n));
const outputs = [new Float32Array(n), new Float32Array(n)];

function timed(body) {
  const start = process.hrtime.bigint();
  for (let b = 0; b < blocks; ++b) body(pieces[b & 63], pieces[(b + 32) & 63]);
  return Number(process.hrtime.bigint() - start) / (blocks * n);
}
const machines = [type.create(), type.create()];
machines.forEach((m) => m.apply(values));
const racks = [new Y.Rack([{ id: type.id, values }]), new Y.Rack([{ id: type.id, values }])];
const stereoRack = new Y.Rack([{ id: type.id, values }]);
const sides = {
  "mono": (x) => { machines[0].block(n).set(x); machines[0].run(n); },
  "stereo, channel after channel": (x, y) => {
    machines[0].block(n).set(x); machines[0].run(n);
    machines[1].block(n).set(y); machines[1].run(n);
  },
  "stereo, in one pass": (x, y) => {
    machines[0].block(n).set(x); machines[1].block(n).set(y);
    machines[0].runPair(machines[1], n);
  },
  "rack, mono": (x) => racks[0].process([x], [outputs[0]]),
  "racks, one per channel": (x, y) => { racks[0].process([x], [outputs[0]]); racks[1].process([y], [outputs[1]]); },
  "rack of two channels": (x, y) => stereoRack.process([x, y], outputs),
};
const names = Object.keys(sides);
const ns = Object.fromEntries(names.map((name) => [name, []]));
for (let r = 0; r < rounds; ++r) {
  for (let k = 0; k < names.length; ++k) {
    const name = names[(k + r) % names.length];
    ns[name].push(timed(sides[name]));
  }
}
const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
console.log(type.plugin + ", " + n + "-frame blocks, ns per frame, median of " + rounds + " interleaved rounds");
for (const name of names) console.log(name.padEnd(32) + median(ns[name]).toFixed(2));
