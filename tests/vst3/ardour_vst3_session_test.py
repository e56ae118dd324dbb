#!/usr/bin/python3
"""Both VST3 editions in a DAW's engine: Ardour 7 headless, through its own Lua interpreter
(ardour7-lua) and its "None (Dummy)" backend, no window and no sound card; the LV2 editions' session
test (tests/lv2/ardour_session_test.py) with the plug-ins as VST3, over the same harness
(tests/lv2/ardour_harness.py).

Before each run Ardour's VST3 scanner (ardour-vst3-scanner -f) reads each bundle into the test's own
cache: ardour7-lua itself never scans. One session holds a mono and a stereo track per named setting
of each machine (loaded through Ardour's preset interface, from the plug-in's program list), mono
tracks at further settings given as control values, and one mono track whose control steps by
automation. Each track feeds a track of its own that records it. The session is recorded, saved,
loaded again and recorded again, at cycles of 64 and of 1024 samples; every channel of every take is
compared bit for bit with yorl-host render of the native twin. What a take holds, and why nothing on
its way changes a bit: see the LV2 test.

    ardour_vst3_session_test.py VST3_DIST_DIR LINUX_DIST_DIR
"""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lv2"))
import ardour_harness as harness  # noqa: E402
from ardour_harness import ECHO, PLUGIN_DIST, STEP  # noqa: E402
from lv2_machines import MACHINES  # noqa: E402

SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"


class Case(harness.Case):
    def plugin_fields(self):
        labels = list(self.machine.presets) + ["no such preset"]
        return ['type = "VST3"', f'uri = "{self.machine.twin}"',
                "labels = {" + ", ".join(f'"{label}"' for label in labels) + "}"]


CASES = ([Case(m, channels, preset=name) for m in MACHINES for name in m.presets for channels in (1, 2)]
         + [Case(m, 1, values=values) for m in MACHINES for values in m.settings]
         + [Case(ECHO, 1, values=ECHO.presets["slap"], step=STEP)])


class ArdourSession(harness.ArdourSession, unittest.TestCase):
    CASES = CASES
    WORK_PREFIX = "yorl-ardour-vst3-"
    # The scanner finds Ardour's libraries only through LD_LIBRARY_PATH (ardour7-lua sets its own).
    PLUGIN_ENVIRONMENT = {"VST3_PATH": str(PLUGIN_DIST), "LD_LIBRARY_PATH": "/usr/lib/ardour7"}

    @classmethod
    def setUpClass(cls):
        cls.scans = {}
        super().setUpClass()

    @classmethod
    def before_ardour(cls, label):
        for machine in MACHINES:
            cls.scans[(label, machine.twin)] = cls.run_tool(
                [SCANNER, "-f", str(PLUGIN_DIST / f"{machine.twin}.vst3")], f"scan {machine.twin} ({label})")

    def test_ardours_scanner_accepts_both_bundles_before_every_run(self):
        for (label, plugin), out in self.scans.items():
            with self.subTest(run=label, plugin=plugin):
                self.assertIn(f"Found Plugin: {plugin}", out)
        cache = list((pathlib.Path(self.env["XDG_CACHE_HOME"]) / "ardour7" / "vst").glob("*.v3i"))
        self.assertEqual(len(cache), len(MACHINES), cache)

    def test_one_instance_serves_every_channel_of_a_track(self):
        """The plug-in's bus is stereo (and mono when a DAW asks): Ardour runs one instance on a
        stereo track and one on a mono track, and the instance runs one machine per channel."""
        self.assert_instances(lambda case: 1)

    def test_a_step_of_automation_switches_between_the_two_renders(self):
        """Ardour gives a VST3 plug-in each automation event with its sample offset inside the cycle,
        and the edition cuts the block there, so the switch lies at the same sample whatever the
        cycle: the one after the step's point, at which this Ardour's discrete automation first
        holds the new value (50002 for a step at 50001, inside a cycle of 64 and of 1024 alike,
        where the LV2 edition switches at the next cycle's start)."""
        def check(switch, buffer_size):
            self.assertNotEqual(switch % buffer_size, 0, "the switch fell on a cycle boundary")
            self.assertEqual(switch, STEP["at"] + 1,
                             f"switched at sample {switch}, step at {STEP['at']}, cycles of {buffer_size}")
        self.assert_the_step_switches(check)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
