#!/usr/bin/python3
"""The VST3 editions through our own VST3 host (vst3_host): natively, the Windows x64 build under
64-bit wine when its host and bundles are given, and another architecture's build (ARM under
qemu-user) through its own host when that is given.

Every named setting of each machine, mono and stereo, at blocks of 1, 37, 64, 1024 and 4096 samples,
bit for bit against yorl-host render of the native twin; a change inside a block taking effect at
its own sample; the ids that DAWs keep in their projects; the texts at the DAW's tempo; and the
host's checks (state, activation, instances, block sizes, typed text, the probes).

    vst3_host_test.py --host VST3_HOST --bundles DIST/vst3 --linux-dist DIST/linux --machines machines.tsv
                      [--win-host VST3_HOST.EXE --win-bundles DIST/win64/vst3 --wine-run cmake/wine64-run.sh
                       --wine-prefix DIR]
                      [--target-host VST3_HOST --target-bundles DIST/linux-ARCH/vst3 --target-arch ARCH-linux
                       --emulator "qemu-ARCH-static;-L;/" -k target]
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest
import warnings

import numpy as np
from scipy.io import wavfile

ARGS = None
RATE = 44100
LENGTH = 100000  # samples: the slow echo's first repeats, and a change well inside
BLOCKS = (1, 37, 64, 1024, 4096)
# The ids a DAW keeps in its projects: they never change. A class id is the name-based UUID of the
# machine's URI, as it reads (Windows hosts hold its first three fields in COM's byte order).
CLASS_IDS = {"Yorl Tavrin": "0E4D32AF4235532387D16D3421A747C2",
             "Yorl Sprunde": "CA38C89053105321806C4CC93BA83539"}
PARAMETERS = {  # id, title, steps, flags
    "Yorl Tavrin": [("0", "b0", "65534", "1"), ("1", "a1 % 1+a2", "65534", "1"), ("2", "b1", "65534", "1"),
                    ("3", "a2", "65534", "1"), ("4", "b2", "65534", "1"), ("1073741824", "Named setting", "2", "32776")],
    "Yorl Sprunde": [("0", "Delta T", "65533", "1"), ("1", "Attenuation", "192", "1"),
                     ("1073741824", "Named setting", "3", "32776")],
}


def machines():
    lines = pathlib.Path(ARGS.machines).read_text().splitlines()
    return [line.split("\t")[1] for line in lines if line and not line.startswith("#")]


def module(plugin, windows=False, target=False):
    arch, suffix = ("x86_64-win", ".vst3") if windows else (ARGS.target_arch if target else "x86_64-linux", ".so")
    bundles = ARGS.win_bundles if windows else ARGS.target_bundles if target else ARGS.bundles
    return pathlib.Path(bundles) / f"{plugin}.vst3" / "Contents" / arch / f"{plugin}{suffix}"


class Vst3Host(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="yorl-vst3-")
        cls.dir = pathlib.Path(cls.work.name)
        rng = np.random.default_rng(33)
        cls.input = (rng.standard_normal((LENGTH, 2)) * 0.25).astype(np.float32)
        cls.input[[0, 1000, 30000], 0] = [1.0, -1.0, 0.5]
        for channels in (1, 2):
            samples = cls.input[:, :channels]
            wavfile.write(cls.dir / f"in{channels}.wav", RATE, samples if channels == 2 else samples[:, 0])
            samples.tofile(cls.dir / f"in{channels}.f32")
        cls.env = dict(os.environ)
        if ARGS.wine_prefix:
            cls.env["YORL_WINE64_PREFIX"] = ARGS.wine_prefix

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def run_host(self, *args, windows=False, target=False):
        args = [str(a) for a in args]
        if windows:  # wine's own name for each path: drive Z: is the root
            args = ["Z:" + a.replace("/", "\\") if a.startswith("/") else a for a in args]
        if windows:
            command = [ARGS.wine_run, ARGS.win_host] + args
        elif target:
            command = ARGS.emulator.split(";") + [ARGS.target_host] + args
        else:
            command = [ARGS.host] + args
        done = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, f"{' '.join(command)}:\n{done.stdout}{done.stderr}")
        return done.stdout

    def info(self, plugin, *args, windows=False, target=False):
        return [line.split("\t") for line in self.run_host("info", module(plugin, windows, target), *args,
                                                           windows=windows, target=target).splitlines()]

    def render(self, plugin, channels, block, *options, windows=False, target=False):
        """The render's samples; its state after it beside them, NAME.f32.state."""
        build = "win" if windows else "target" if target else "linux"
        name = "-".join([plugin.replace(" ", "_"), str(channels), str(block), build]
                        + [str(o).replace(" ", "_").replace("/", "_") for o in options])
        out = self.dir / f"{name}.f32"
        if not out.exists():
            self.run_host("render", module(plugin, windows, target), self.dir / f"in{channels}.f32", out, "--channels",
                          channels, "--block", block, *options, "--state-out", f"{out}.state", windows=windows,
                          target=target)
        return np.fromfile(out, dtype=np.float32).reshape(-1, channels)

    def state(self, plugin, channels, block, *options, target=False):
        self.render(plugin, channels, block, *options, target=target)
        build = "target" if target else "linux"
        name = "-".join([plugin.replace(" ", "_"), str(channels), str(block), build]
                        + [str(o).replace(" ", "_").replace("/", "_") for o in options])
        return (self.dir / f"{name}.f32.state").read_bytes()

    def reference(self, plugin, channels, *options):
        name = "-".join(["ref", plugin.replace(" ", "_"), str(channels)] + [str(o).replace(" ", "_") for o in options])
        out = self.dir / f"{name}.wav"
        if not out.exists():
            subprocess.run([str(pathlib.Path(ARGS.linux_dist) / "yorl-host"), "render",
                            str(pathlib.Path(ARGS.linux_dist) / f"{plugin}.so"), str(self.dir / f"in{channels}.wav"),
                            str(out), "--encoding", "float", *map(str, options)],
                           check=True, capture_output=True, timeout=300)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", wavfile.WavFileWarning)
            rate, samples = wavfile.read(out)
        self.assertEqual((rate, samples.dtype), (RATE, np.float32))
        return samples.reshape(-1, channels)

    def assert_same_bits(self, actual, expected, what):
        self.assertEqual(actual.shape, expected.shape, what)
        wrong = np.flatnonzero(actual.view(np.uint32) != expected.view(np.uint32))
        self.assertEqual(wrong.size, 0, f"{what}: {wrong.size} samples differ, the first at {wrong[:1]}")

    def programs(self, plugin):
        return [fields[2] for fields in self.info(plugin) if fields[0] == "program"]

    def test_ids_titles_and_steps_stay_as_published(self):
        for plugin in machines():
            with self.subTest(plugin=plugin):
                info = self.info(plugin)
                if plugin not in CLASS_IDS:  # a machine not yet published has nothing pinned
                    self.assertRegex(info[0][1], "^[0-9A-F]{32}$")
                    self.assertNotIn(info[0][1], CLASS_IDS.values())
                    continue
                self.assertEqual(info[0][1:], [CLASS_IDS[plugin], plugin, "Audio Module Class",
                                               "Fx|Filter" if "Tavrin" in plugin else "Fx|Delay", "Yorl", "1.0.0",
                                               "Yorl"])
                self.assertEqual([tuple(f[1:4] + f[5:6]) for f in info if f[0] == "param"], PARAMETERS[plugin])
                self.assertEqual([f for f in info if f[0] in ("bus", "latency")],
                                 [["bus", "input", "1", "2"], ["bus", "output", "1", "2"], ["latency", "0"]])

    def test_defaults_and_texts_are_the_machines_own_at_the_daws_tempo(self):
        # Delta T's default of 4096 is 5512 samples: one tick at 120 BPM, two at 240, half of one at 60.
        for bpm, ticks in ((None, "1.0 ticks 125.0 ms"), ("240", "2.0 ticks 125.0 ms"), ("60", "0.5 ticks 125.0 ms")):
            with self.subTest(bpm=bpm):
                info = self.info("Yorl Sprunde", *(["--bpm", bpm] if bpm else []))
                self.assertEqual([f[6] for f in info if f[0] == "param"], [ticks, "50.0% -6.0 dB", "defaults"])
        info = self.info("Yorl Tavrin")
        self.assertEqual([f[6] for f in info if f[0] == "param"],
                         ["1.0001", "0.9999", "0.0000", "0.0000", "-0.9999", "defaults"])

    def test_every_named_setting_at_every_block_size_is_the_yorl_host_render(self):
        for plugin in machines():
            for preset in self.programs(plugin):
                for channels in (1, 2):
                    expected = self.reference(plugin, channels, "--preset", preset)
                    for block in BLOCKS:
                        with self.subTest(plugin=plugin, preset=preset, channels=channels, block=block):
                            self.assert_same_bits(self.render(plugin, channels, block, "--preset", preset),
                                                  expected, f"{plugin} {preset}")

    def test_a_new_instance_plays_the_declared_defaults(self):
        for plugin in machines():
            with self.subTest(plugin=plugin):
                self.assert_same_bits(self.render(plugin, 2, 64), self.reference(plugin, 2, "--preset", "defaults"),
                                      plugin)

    def test_a_change_inside_a_block_takes_effect_at_its_sample(self):
        """The echo's output at a sample is its recorded input through the taps of the setting then in
        force, so the render must be the one at the old value up to the change's sample and the one
        at the new value from there on; both parameters changed at one sample come in one
        ApplyParameters, so the splice holds for them together."""
        at = 50001
        before = self.reference("Yorl Sprunde", 2, "--preset", "slap")
        for changes, after_values in ((["--change", f"{at}:0=5000"], ["Delta T=5000", "Attenuation=64"]),
                                      (["--change", f"{at}:0=5000", "--change", f"{at}:1=150"],
                                       ["Delta T=5000", "Attenuation=150"])):
            after = self.reference("Yorl Sprunde", 2, *sum((["--set", v] for v in after_values), []))
            expected = np.concatenate([before[:at], after[at:]])
            for block in (37, 1024, 4096):
                with self.subTest(changes=changes, block=block):
                    self.assertNotEqual(at % block, 0)
                    self.assert_same_bits(self.render("Yorl Sprunde", 2, block, "--preset", "slap", *changes),
                                          expected, f"{changes} in blocks of {block}")

    def test_a_program_inside_a_block_is_a_block_boundary_there(self):
        """The filter keeps its history across a change, so no splice of renders shows it; blocks
        of one sample, where every change falls between blocks, do."""
        change = ["--preset", "low-pass", "--change", "30011:1073741824=2"]  # band-pass
        one = self.render("Yorl Tavrin", 1, 1, *change)
        self.assertFalse(np.array_equal(one, self.reference("Yorl Tavrin", 1, "--preset", "low-pass")))
        for block in (64, 4096):
            with self.subTest(block=block):
                self.assert_same_bits(self.render("Yorl Tavrin", 1, block, *change), one, f"blocks of {block}")

    def test_the_hosts_checks(self):
        for plugin in machines():
            for windows in ((False, True) if ARGS.win_host else (False,)):
                with self.subTest(plugin=plugin, windows=windows):
                    out = self.run_host("check", module(plugin, windows), windows=windows)
                    self.assertNotIn("FAIL", out)
                    self.assertEqual(out.count("ok\t"), 13, out)

    def test_the_sound_part_needs_no_display(self):
        # The editor opens libX11 itself, only when a view is asked for: the module links no X
        # library, and where no display exists the view is refused while the sound plays.
        for plugin in machines():
            with self.subTest(plugin=plugin):
                needed = subprocess.run(["readelf", "-d", str(module(plugin))], check=True, capture_output=True,
                                        text=True).stdout
                self.assertIn("libc.so", needed)
                self.assertNotIn("libX", needed)
                env = {k: v for k, v in self.env.items() if k != "DISPLAY"}
                done = subprocess.run([ARGS.host, "headless", str(module(plugin))], env=env, capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout), (0, "none sound\n"), done.stderr)

    def test_the_windows_build_gives_the_linux_builds_bytes(self):
        if not ARGS.win_host:
            self.skipTest("no Windows x64 build given")
        for plugin in machines():
            with self.subTest(plugin=plugin, part="info"):
                self.assertEqual(self.info(plugin, windows=True), self.info(plugin))
            for preset in self.programs(plugin):
                for channels, block in ((1, 37), (2, 1024)):
                    with self.subTest(plugin=plugin, preset=preset, channels=channels, block=block):
                        self.assert_same_bits(self.render(plugin, channels, block, "--preset", preset, windows=True),
                                              self.render(plugin, channels, block, "--preset", preset), plugin)
        change = ["--preset", "slap", "--change", "50001:0=5000"]
        self.assert_same_bits(self.render("Yorl Sprunde", 2, 1024, *change, windows=True),
                              self.render("Yorl Sprunde", 2, 1024, *change), "a change inside a block")

    def test_the_target_build_gives_the_native_builds_bytes(self):
        """What a DAW sees (texts at three tempos), every named setting at every block size, the
        state after each render, and a change inside a block: the same bytes as the native build."""
        if not ARGS.target_host:
            self.skipTest("no build of another architecture given")
        for plugin in machines():
            for bpm in ([], ["--bpm", "60"], ["--bpm", "240"]):
                with self.subTest(plugin=plugin, part="info", bpm=bpm):
                    self.assertEqual(self.info(plugin, *bpm, target=True), self.info(plugin, *bpm))
            for preset in self.programs(plugin):
                for channels in (1, 2):
                    for block in (1, 37, 64, 4096):
                        with self.subTest(plugin=plugin, preset=preset, channels=channels, block=block):
                            options = ("--preset", preset)
                            self.assert_same_bits(self.render(plugin, channels, block, *options, target=True),
                                                  self.render(plugin, channels, block, *options), plugin)
                            self.assertEqual(self.state(plugin, channels, block, *options, target=True),
                                             self.state(plugin, channels, block, *options), "the state")
        change = ["--preset", "slap", "--change", "50001:0=5000", "--change", "50001:1=150"]
        self.assert_same_bits(self.render("Yorl Sprunde", 2, 37, *change, target=True),
                              self.render("Yorl Sprunde", 2, 37, *change), "a change inside a block")
        self.assertEqual(self.state("Yorl Sprunde", 2, 37, *change, target=True),
                         self.state("Yorl Sprunde", 2, 37, *change), "the state after a change")

    def test_the_target_hosts_checks(self):
        """The host's checks of the other architecture's build, under its emulator. Only x86-64's
        host has the call probe; there the calls' line is a skip."""
        if not ARGS.target_host:
            self.skipTest("no build of another architecture given")
        for plugin in machines():
            with self.subTest(plugin=plugin):
                out = self.run_host("check", module(plugin, target=True), target=True)
                self.assertNotIn("FAIL", out)
                self.assertEqual(out.count("ok\t") + out.count("skip\t"), 13, out)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundles", required=True)
    parser.add_argument("--linux-dist", required=True)
    parser.add_argument("--machines", required=True)
    parser.add_argument("--win-host")
    parser.add_argument("--win-bundles")
    parser.add_argument("--wine-run", help="cmake/wine64-run.sh")
    parser.add_argument("--wine-prefix")
    parser.add_argument("--target-host")
    parser.add_argument("--target-bundles")
    parser.add_argument("--target-arch", help="the bundles' folder for the architecture, aarch64-linux say")
    parser.add_argument("--emulator", help="the emulator and its options, as a CMake list")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=sys.argv[:1] + rest, verbosity=2)
