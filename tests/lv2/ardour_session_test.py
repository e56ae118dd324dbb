#!/usr/bin/python3
"""Both LV2 editions in a DAW's engine: Ardour 7 headless, through its own Lua interpreter
(ardour7-lua) and its "None (Dummy)" backend, no window and no sound card.

One session holds a mono track per case (each machine at each of its presets, loaded through
Ardour's preset interface, and at further settings given as control values), one mono track whose
control steps by automation, and a stereo track per machine, on which Ardour runs one instance per
channel. Each of those tracks feeds a track of its own that records it. The session is recorded,
saved, loaded again and recorded again, at cycles of 64 and of 1024 samples; every channel of every
take is compared bit for bit with yorl-host render of the native twin. The session's runs and the
checks that the VST3 editions' test shares are in ardour_harness.py.

What a take holds: the transport rolls from sample 0 and the engine runs every track as it plays,
in cycles of the buffer size, automation included: the region (no fades, unity gain), the trim and
the fader at unity (a gain of exactly 1), the plug-in, the panner (none on a mono track, bypassed on
a stereo one, so that each output takes its own input) and the track's outputs, wired each to its
own input of the recording track, which writes 32-bit float WAV. Nothing on that way changes a bit
or moves one: with no latency anywhere, the take lies at sample 0 and its first sample is the first
that the plug-in gave. Ardour's export is not used: it corrupts this Ardour's heap; nor a bounce,
which runs the plug-in in chunks of 8192 samples whatever the buffer size.

    ardour_session_test.py LV2_DIST_DIR LINUX_DIST_DIR
"""

import sys
import unittest

import ardour_harness as harness
from ardour_harness import ECHO, PLUGIN_DIST, STEP
from lv2_machines import MACHINES


class Case(harness.Case):
    def plugin_fields(self):
        return [f'uri = "{self.machine.uri}"']


CASES = ([Case(m, 1, preset=name) for m in MACHINES for name in m.presets]
         + [Case(m, 1, values=values) for m in MACHINES for values in m.settings]
         + [Case(ECHO, 1, values=ECHO.presets["slap"], step=STEP)]
         + [Case(m, 2, preset=sorted(set(m.presets) - {"defaults"} or m.presets)[-1]) for m in MACHINES])


class ArdourSession(harness.ArdourSession, unittest.TestCase):
    CASES = CASES
    WORK_PREFIX = "yorl-ardour-"
    PLUGIN_ENVIRONMENT = {"LV2_PATH": str(PLUGIN_DIST)}

    def test_stereo_tracks_run_one_instance_per_channel(self):
        self.assert_instances(lambda case: case.channels)

    def test_a_step_of_automation_switches_between_the_two_renders(self):
        """Ardour runs the plug-in in cycles of the buffer size from the start of the roll and gives
        it the automation's value at the start of each cycle, so the switch is at the first cycle
        boundary at or after the step (50048 in cycles of 64, 50176 in cycles of 1024, for a step
        at 50001)."""
        def check(switch, buffer_size):
            self.assertEqual(switch, -(-STEP["at"] // buffer_size) * buffer_size,
                             f"switched at sample {switch}, step at {STEP['at']}, cycles of {buffer_size}")
        self.assert_the_step_switches(check)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
