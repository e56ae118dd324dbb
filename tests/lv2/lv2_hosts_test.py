#!/usr/bin/python3
"""The LV2 bundles through LV2 tools and hosts that we did not write: lv2_validate (sord_validate
with the LV2 standard's own Turtle files, not those of other plug-ins installed beside them), lv2ls
and lv2info, then renders by lv2apply, lv2file (at several block sizes) and ffmpeg's lv2 filter,
each bit-identical with yorl-host render of the native twin with every parameter set to the same
values.

    lv2_hosts_test.py LV2_DIST_DIR LINUX_DIST_DIR MACHINE_LIST

MACHINE_LIST is the build's list of machines (machines.tsv): the Turtle of every bundle in it is
validated, and lv2ls must find one plug-in in each; the renders are those of every machine in it
(lv2_machines.py).
"""

import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import warnings

import numpy as np
from scipy.io import wavfile

from lv2_machines import MACHINES

LV2_DIST = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
LINUX_DIST = pathlib.Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else None
MACHINE_LIST = pathlib.Path(sys.argv[3]) if len(sys.argv) > 3 else None
# The bundles' folder names ("yorl-tavrin.lv2") of the listed machines that have an LV2 edition.
BUNDLES = [fields[3] for fields in (line.split("\t") for line in MACHINE_LIST.read_text().splitlines())
           if not fields[0].startswith("#") and fields[3] != "-"] if MACHINE_LIST else []
ENV = dict(os.environ, LV2_PATH=str(LV2_DIST))


def run(command, **kwargs):
    result = subprocess.run(command, env=ENV, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{command[0]} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout + result.stderr


def read_float_wav(path):
    with warnings.catch_warnings():  # ffmpeg's chunks beyond the sound are nothing to us
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        rate, samples = wavfile.read(path)
    if samples.dtype != np.float32:
        raise AssertionError(f"{path} holds {samples.dtype}, not 32-bit float")
    return rate, samples


class Lv2Description(unittest.TestCase):
    def test_turtle_validates_against_the_lv2_schemas(self):
        self.assertLessEqual({f"{m.bundle}.lv2" for m in MACHINES}, set(BUNDLES))
        for name in BUNDLES:
            with self.subTest(name):
                bundle = sorted(p.name for p in (LV2_DIST / name).glob("*.ttl"))
                self.assertEqual(len(bundle), 3)
                # Named in the bundle's folder: lv2-dev's script passes its arguments unquoted.
                output = run(["lv2_validate"] + bundle, cwd=LV2_DIST / name)
                self.assertRegex(output, r"Found 0 errors")
                self.assertNotRegex(output, r"(?i)warn|error:")

    def test_the_ports_say_what_their_values_mean(self):
        """Each control port's unit converts the raw value into LV2's unit where it is a multiple of
        it; where the machine's arithmetic is not that linear, the comment gives it."""
        units = "http://lv2plug.in/ns/extensions/units#"
        expected = {"yorl-sprunde": [("1.3458662678914761", units + "frame"), ("0.00390625", units + "coef")],
                    "yorl-tavrin": []}
        comments = {"yorl-sprunde": ["delaySamples = trunc(v * 1.3458662678914761)"],
                    "yorl-tavrin": ["b0 = (v - 32767) / 16384", "multiplies a1 / (1 + a2) by w / (w + 1)"]}
        for name, conversions in expected.items():
            ttl = LV2_DIST / f"{name}.lv2" / f"{name}.ttl"
            if not ttl.exists():
                continue
            with self.subTest(name):
                triples = run(["sordi", str(ttl)])
                factors = re.findall(r'<%sfactor> "([^"]+)"' % re.escape(units), triples)
                targets = re.findall(r"<%sto> <([^>]+)>" % re.escape(units), triples)
                self.assertEqual(list(zip(factors, targets)), conversions)
                for part in comments[name]:
                    self.assertIn(part, triples)

    def test_lv2ls_finds_every_plugin(self):
        found = run(["lv2ls"]).split()
        self.assertEqual(len(found), len(BUNDLES), found)
        self.assertLessEqual({m.uri for m in MACHINES}, set(found))

    def test_lv2info_shows_the_ports_and_presets_as_declared(self):
        for machine in MACHINES:
            with self.subTest(machine.bundle):
                info = run(["lv2info", machine.uri])
                self.assertIn("hardRTCapable", info)
                # The display name the other formats show, not the DLL descriptor's own.
                self.assertRegex(info, r"\n\tName:\s+%s\n" % re.escape(machine.twin))
                presets = re.search(r"Presets:\s*\n((?:\s+\S.*\n)+?)\n", info).group(1).split()
                self.assertEqual(sorted(presets), sorted(machine.presets))
                ports = {}
                for index, block in re.findall(r"Port (\d+):\n((?:\t\t.*\n)+)", info):
                    fields = dict(re.findall(r"^\t\t(\w+):\s+(.*)$", block, re.M))
                    fields["Types"] = set(re.findall(r"lv2core#(\w+Port)", block))
                    ports[int(index)] = fields
                # The level output comes after the controls, so that earlier sessions keep their indices.
                self.assertEqual(sorted(ports), list(range(3 + len(machine.ports))))
                for index, symbol, kind in ((0, "in", "InputPort"), (1, "out", "OutputPort")):
                    self.assertEqual(ports[index]["Symbol"], symbol)
                    self.assertEqual(ports[index]["Types"], {"AudioPort", kind})
                for i, (symbol, name, minimum, maximum, default) in enumerate(machine.ports):
                    port = ports[2 + i]
                    self.assertEqual(port["Types"], {"ControlPort", "InputPort"})
                    self.assertEqual((port["Symbol"], port["Name"]), (symbol, name))
                    self.assertEqual([float(port[k]) for k in ("Minimum", "Maximum", "Default")],
                                     [minimum, maximum, default])
                    self.assertIn("lv2core#integer", port["Properties"])
                level = ports[2 + len(machine.ports)]
                self.assertEqual((level["Symbol"], level["Types"]), ("level", {"ControlPort", "OutputPort"}))
                # The UI of a machine with a skin, an X11 one, in a library of its own beside the plug-in's.
                if not (LV2_DIST / f"{machine.bundle}.lv2" / f"{machine.bundle}_ui.so").exists():
                    self.assertNotIn("UIs:", info)
                    continue
                ui = re.search(r"\n\tUIs:\n\t\t(\S+)\n\t\t\tClass:\s+(\S+)\n\t\t\tBinary:\s+(\S+)\n", info)
                self.assertIsNotNone(ui, info)
                self.assertEqual(ui.groups(), (machine.uri + ":ui", "http://lv2plug.in/ns/extensions/ui#X11UI",
                                               (LV2_DIST / f"{machine.bundle}.lv2" / f"{machine.bundle}_ui.so").as_uri()))


class Lv2Renders(unittest.TestCase):
    """Each setting through every tool, against yorl-host render of the native twin."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="yorl-lv2-")
        cls.dir = pathlib.Path(cls.work.name)
        # Long enough for the slow echo's first repeats; impulses show every coefficient and tap,
        # noise every path through the arithmetic.
        rng = np.random.default_rng(11)
        signal = (rng.standard_normal(60000) * 0.25).astype(np.float32)
        signal[[0, 1000, 30000]] = [1.0, -1.0, 0.5]
        wavfile.write(cls.dir / "in.wav", 44100, signal)
        wavfile.write(cls.dir / "in48.wav", 48000, signal[:20000])

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def reference(self, machine, values, source="in.wav"):
        out = self.dir / f"ref-{machine.bundle}-{'-'.join(map(str, values))}-{source}"
        settings = []
        for (_, name, *_), value in zip(machine.ports, values):
            settings += ["--set", f"{name}={value}"]
        run([str(LINUX_DIST / "yorl-host"), "render", str(LINUX_DIST / f"{machine.twin}.so"),
             str(self.dir / source), str(out), "--encoding", "float"] + settings)
        return read_float_wav(out)

    def assert_same_bits(self, path, expected):
        rate, samples = read_float_wav(path)
        self.assertEqual(rate, expected[0])
        self.assertEqual(samples.shape, expected[1].shape)
        differing = np.flatnonzero(samples.view(np.uint32) != expected[1].view(np.uint32))
        self.assertEqual(differing.size, 0, f"{differing.size} samples differ, the first at {differing[:1]}")

    def renders(self, machine, values, preset=None, source="in.wav"):
        """(label, command, output) for each tool; a preset goes to lv2file by name."""
        tag = preset or "-".join(map(str, values))
        source = str(self.dir / source)
        out = lambda tool: self.dir / f"{machine.bundle}-{tag}-{tool}.wav"
        symbols = [port[0] for port in machine.ports]
        lv2apply = ["lv2apply", "-i", source, "-o", str(out("lv2apply"))]
        for symbol, value in zip(symbols, values):
            lv2apply += ["-c", symbol, str(value)]
        yield "lv2apply", lv2apply + [machine.uri], out("lv2apply")
        for block in (1, 64, 4096):
            command = ["lv2file", "-i", source, "-o", str(out(f"lv2file-b{block}")), "-b", str(block),
                       "--ignore-clipping"]
            if preset:
                command += ["-P", preset]
            else:
                command += [f"-p{symbol}:{value}" for symbol, value in zip(symbols, values)]
            yield f"lv2file -b {block}", command + [machine.uri], out(f"lv2file-b{block}")
        uri = machine.uri.replace(":", "\\:")
        controls = "|".join(f"{symbol}={value}" for symbol, value in zip(symbols, values))
        yield "ffmpeg lv2", ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source,
                             "-af", f"lv2=p='{uri}':c='{controls}'", "-c:a", "pcm_f32le",
                             str(out("ffmpeg"))], out("ffmpeg")

    def check(self, machine, values, preset=None, source="in.wav"):
        expected = self.reference(machine, values, source)
        for label, command, out in self.renders(machine, values, preset, source):
            with self.subTest(machine=machine.bundle, setting=preset or values, tool=label, source=source):
                run(command)
                self.assert_same_bits(out, expected)

    def test_presets(self):
        for machine in MACHINES:
            for name, values in machine.presets.items():
                self.check(machine, values, preset=name)

    def test_further_settings(self):
        for machine in MACHINES:
            for values in machine.settings:
                self.check(machine, values)

    def test_another_sample_rate_counts_in_samples_alike(self):
        # Each machine's last preset but its defaults, by name, at 48 kHz.
        for machine in MACHINES:
            name = sorted(set(machine.presets) - {"defaults"} or machine.presets)[-1]
            self.check(machine, machine.presets[name], preset=name, source="in48.wav")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
