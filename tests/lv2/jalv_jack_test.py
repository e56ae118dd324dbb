#!/usr/bin/python3
"""Each LV2 edition in jalv, a real-time host, under a JACK server of its own (the dummy driver, no
real-time privileges, no sound card): clicks from jack_metro run through the plug-in for some
seconds, a control is changed through jalv's console, and jalv ends cleanly: exit status 0, no error
or warning line, and not one allocation in the process callback that calls the plug-in's run
(counted by a preloaded library, process_allocation_counter.cpp), but for jalv's own queries of the
plug-in's description through lilv.

    jalv_jack_test.py LV2_DIST_DIR ALLOCATION_COUNTER_LIBRARY
"""

import pathlib
import re
import subprocess
import sys
import tempfile
import time
import unittest

from jack_server import METRO, PERIOD, RATE, JackServer, start, stop
from lv2_machines import MACHINES

LV2_DIST = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
COUNTER = pathlib.Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else None
RUN_SECONDS = 2  # before and again after the change
# A control of each machine (its last) and a value other than its default (an end of its range).
CHANGES = [(m, m.ports[-1][0], m.ports[-1][3] if m.ports[-1][4] != m.ports[-1][3] else m.ports[-1][2])
           for m in MACHINES]


class JalvUnderJack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="yorl-jalv-")
        cls.dir = pathlib.Path(cls.work.name)
        try:
            cls.jack = JackServer(cls.dir, LV2_DIST)
        except BaseException:
            cls.work.cleanup()
            raise
        cls.env = cls.jack.env

    @classmethod
    def tearDownClass(cls):
        cls.jack.close()
        cls.work.cleanup()

    def test_each_plugin_runs_takes_a_control_and_ends_cleanly(self):
        for machine, symbol, value in CHANGES:
            with self.subTest(machine.bundle):
                report = self.dir / f"{machine.bundle}.allocations"
                env = dict(self.env, LD_PRELOAD=str(COUNTER), YORL_ALLOCATION_REPORT=str(report))
                jalv = start(["jalv", "-x", "-n", machine.bundle, machine.uri], env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                try:
                    self.jack.wait_for_port(f"{machine.bundle}:out")
                    self.jack.connect(self.jack.wait_for_port(f"{METRO}:")[0], f"{machine.bundle}:in")
                    self.jack.connect(f"{machine.bundle}:out", "system:playback_1")
                    time.sleep(RUN_SECONDS)
                    jalv.stdin.write(f"{symbol} = {value}\ncontrols\n")
                    jalv.stdin.flush()
                    time.sleep(RUN_SECONDS)
                    out, _ = jalv.communicate(timeout=20)  # closes the console: jalv ends
                finally:
                    stop(jalv)
                self.assertEqual(jalv.returncode, 0, out)
                self.assertEqual([line for line in out.splitlines() if re.search(r"(?i)error|warn|fail", line)], [])
                # The console lists the controls after the change: the new value is in force.
                self.assertRegex(out, rf"(?m)^(> )?{symbol} = {value}\.0+$")
                counts = re.search(rf"^pid {jalv.pid} cycles (\d+) allocations (\d+) queries \d+ elsewhere (\d+)$",
                                   report.read_text(), re.M)
                self.assertIsNotNone(counts, report.read_text())
                # jalv's own queries of the description (one a cycle for the level output) are not
                # the plug-in's: they are counted apart.
                cycles, allocations, elsewhere = map(int, counts.groups())
                self.assertGreater(cycles, RUN_SECONDS * RATE // PERIOD, "the plug-in ran too few cycles")
                self.assertGreater(elsewhere, 0, "the counter saw no allocation at all: it is not in place")
                self.assertEqual(allocations, 0, "allocations in the process callback")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
