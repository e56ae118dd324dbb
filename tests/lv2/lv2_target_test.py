#!/usr/bin/python3
"""Another architecture's LV2 bundles through Debian's lv2apply of that architecture (lilv-utils,
unpacked by tools/setup.sh, run under the emulator), against the native bundles through the native
lv2apply: every named setting and the machine's edge settings over an input with subnormals, NaNs
and infinities, the same bytes; and lv2info's account of each plug-in, the same text.

    lv2_target_test.py TARGET_LV2_DIR NATIVE_LV2_DIR TARGET_LV2APPLY EMULATOR...

The machines are those of $YORL_MACHINE_LIST, their bundles read from $YORL_LV2_DIST_DIR
(lv2_machines.py).
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

import numpy as np
from scipy.io import wavfile

import lv2_machines

ARGS = None
RATE = 44100


class Lv2Target(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="yorl-lv2-target-")
        cls.dir = pathlib.Path(cls.work.name)
        rng = np.random.default_rng(47)
        samples = (rng.standard_normal(60000) * 0.25).astype(np.float32)
        samples[0] = 1.0
        # Subnormals, then a NaN and infinities: the machines' recovery runs on every architecture.
        samples[20000:20100] = np.float32(1e-40) * rng.standard_normal(100).astype(np.float32)
        samples[30000:30003] = [np.nan, np.inf, -np.inf]
        wavfile.write(cls.dir / "in.wav", RATE, samples)
        cls.machines = lv2_machines.listed_machines()
        # The target's bundles from a copy in memory (tmpfs): under qemu-user a 32-bit program gets
        # ext4's 64-bit directory offsets, and its readdir fails on them (EOVERFLOW), so that lilv
        # would find no bundle; a real board's kernel gives 32-bit programs 32-bit offsets.
        cls.shm = tempfile.TemporaryDirectory(prefix="yorl-lv2-target-", dir="/dev/shm")
        ARGS.target_lv2 = os.path.join(cls.shm.name, "lv2")
        shutil.copytree(ARGS.target_lv2_built, ARGS.target_lv2)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()
        cls.shm.cleanup()

    def run_tool(self, target, lv2_dir, *args):
        tool = ARGS.emulator + [ARGS.lv2apply if args[0] == "lv2apply" else
                                str(pathlib.Path(ARGS.lv2apply).with_name(args[0]))] if target else [args[0]]
        done = subprocess.run(tool + list(args[1:]), env=dict(os.environ, LV2_PATH=str(lv2_dir)),
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, f"{' '.join(tool + list(args[1:]))}:\n{done.stderr}")
        return done.stdout

    def test_lv2apply_gives_the_native_bytes(self):
        self.assertTrue(self.machines, "no machine with an LV2 edition in the list")
        for machine in self.machines:
            symbols = [port[0] for port in machine.ports]
            for name, values in list(machine.presets.items()) + [(f"edge{i}", s) for i, s in enumerate(machine.settings)]:
                with self.subTest(machine=machine.bundle, setting=name):
                    outs = []
                    for target, lv2_dir in ((True, ARGS.target_lv2), (False, ARGS.native_lv2)):
                        out = self.dir / f"{machine.bundle}-{name}-{'target' if target else 'native'}.wav"
                        controls = sum((["-c", s, str(v)] for s, v in zip(symbols, values)), [])
                        self.run_tool(target, lv2_dir, "lv2apply", "-i", str(self.dir / "in.wav"), "-o", str(out),
                                      *controls, machine.uri)
                        # The samples: libsndfile's PEAK chunk holds the time of writing.
                        with warnings.catch_warnings():
                            warnings.simplefilter("ignore", wavfile.WavFileWarning)
                            rate, samples = wavfile.read(out)
                        self.assertEqual((rate, samples.dtype), (RATE, np.float32))
                        outs.append(samples.view(np.uint32))
                    self.assertEqual(outs[0].shape, outs[1].shape)
                    wrong = np.flatnonzero(outs[0] != outs[1])
                    self.assertEqual(wrong.size, 0, f"{wrong.size} samples differ, the first at {wrong[:1]}")

    def test_lv2info_reads_the_native_text(self):
        for machine in self.machines:
            with self.subTest(machine=machine.bundle):
                target = self.run_tool(True, ARGS.target_lv2, "lv2info", machine.uri)
                native = self.run_tool(False, ARGS.native_lv2, "lv2info", machine.uri)
                # The bundles' own paths are all that may differ, and the order of a set's members,
                # which lilv lists as its store holds them (the first after the set's label): the
                # same words, each as often.
                target = target.replace(str(pathlib.Path(ARGS.target_lv2).resolve()), "LV2")
                native = native.replace(str(pathlib.Path(ARGS.native_lv2).resolve()), "LV2")
                self.assertIn("Binary:            file://LV2/", native)
                self.assertEqual(sorted(target.split()), sorted(native.split()))


if __name__ == "__main__":
    target_lv2, native_lv2, lv2apply, *emulator = sys.argv[1:]

    class Arguments:
        pass

    ARGS = Arguments()
    ARGS.target_lv2_built, ARGS.native_lv2, ARGS.lv2apply, ARGS.emulator = target_lv2, native_lv2, lv2apply, emulator
    unittest.main(argv=sys.argv[:1], verbosity=2)
