// One table of typed values (tests/texts/typed_values.tsv) through every front end that reads them:
// yorl-host --set, the CLAP edition (whose core the VST3 edition shares) in clap-test-host, and the
// web library in Node. Each must take the table's raw value, or refuse.
//
//   node typed_values_test.js TABLE yorl-machines.js NATIVE_DIST CLAP_TEST_HOST
"use strict";
const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

const [tablePath, libraryPath, nativeDist, clapHost] = process.argv.slice(2);
const Y = require(path.resolve(libraryPath));
const types = Y.load();

const cases = fs.readFileSync(tablePath, "utf8").split("\n").filter((l) => l !== "" && !l.startsWith("#")).map((l) => {
  const [machine, parameter, text, daw, cli] = l.split("\t");
  return { machine, parameter, text, daw, cli: cli === "=" ? daw : cli };
});

function yorlHost(c) {
  const type = types.find((t) => t.id === c.machine);
  const r = childProcess.spawnSync(path.join(nativeDist, "yorl-host"),
                                   ["info", path.join(nativeDist, type.plugin + ".so"), "--set", c.parameter + "=" + c.text],
                                   { encoding: "utf8", maxBuffer: 1 << 24 });
  if (r.status === 2) return "refused";
  assert.equal(r.status, 0, r.stderr);
  const escaped = c.parameter.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const row = new RegExp("\\n  " + escaped + " +([0-9]+)  ").exec(r.stdout);
  assert.ok(row, r.stdout);
  return row[1];
}

function clap(machineCases, machine) {
  const type = types.find((t) => t.id === machine);
  const input = machineCases.map((c) => c.parameter + "\t" + c.text + "\n").join("");
  const r = childProcess.spawnSync(clapHost, ["parse", path.join(nativeDist, "clap", type.plugin + ".clap")],
                                   { input, encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim().split("\n");
}

function web(c) {
  const type = types.find((t) => t.id === c.machine);
  const index = type.descriptor.parameters.findIndex((p) => p.name === c.parameter);
  const parsed = type.parse(index, c.text, { sampleRate: 44100, samplesPerTick: 5512 });
  return parsed.raw === null ? "refused" : String(parsed.raw);
}

const failures = [];
const shown = (c) => c.machine + " " + c.parameter + " " + JSON.stringify(c.text.length > 40 ? c.text.slice(0, 40) + "..." : c.text);
for (const machine of [...new Set(cases.map((c) => c.machine))]) {
  const own = cases.filter((c) => c.machine === machine);
  const clapAnswers = clap(own, machine);
  own.forEach((c, i) => {
    const answers = { "yorl-host --set": [yorlHost(c), c.cli], clap: [clapAnswers[i], c.daw], web: [web(c), c.daw] };
    for (const [front, [got, expected]] of Object.entries(answers)) {
      if (got !== expected) failures.push(shown(c) + ": " + front + " took " + got + ", not " + expected);
    }
  });
}
// The quantity beside the machine's text, as the DAW editions show it (tests/clap/edition_core_test.cpp).
const echo = types.find((t) => t.id === "sprunde");
if (echo) {
  for (const [index, raw, expected] of [[0, 4096, "125.0 ms"], [0, 1, "0.02 ms"], [0, 250, "7.62 ms"], [1, 128, "-6.0 dB"], [1, 0, "-inf dB"]]) {
    const got = echo.quantityText(index, raw);
    if (got !== expected) failures.push("sprunde quantityText(" + index + ", " + raw + "): " + got + ", not " + expected);
  }
}
const filter = types.find((t) => t.id === "tavrin");
if (filter && filter.quantityText(0, 49151) !== "") failures.push("tavrin: a coefficient has no text beside its own");

for (const f of failures) console.log("FAIL " + f);
console.log(cases.length + " typed values through 3 front ends, " + failures.length + " differences");
process.exit(failures.length === 0 ? 0 : 1);
