"""What the Ardour session tests of the LV2 editions (tests/lv2/ardour_session_test.py) and of the
VST3 editions (tests/vst3/ardour_vst3_session_test.py) share: the session's cases, the runs of
ardour7-lua over ardour_session.lua (beside this file) in folders of the test's own, the reference
renders of yorl-host, the reading of the takes, and the checks that do not depend on the edition.

A test module subclasses Case (the plug-in's fields of a track) and ArdourSession (its cases, where
its plug-ins are, what it checks of its own), the latter together with unittest.TestCase.
"""

import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from scipy.io import wavfile

from lv2_machines import BY_BUNDLE
from private_home import private_environment

# The test's arguments: the folder of the plug-ins under test, and the native build's dist folder
# (yorl-host and the native twins).
PLUGIN_DIST, LINUX_DIST = [pathlib.Path(a).resolve() if a else None for a in (sys.argv[1:] + [None, None])[:2]]
SCRIPT = pathlib.Path(__file__).resolve().with_name("ardour_session.lua")
RATE = 44100
LENGTH = 100000  # samples: the slow echo's first repeats, and the automation step well inside
TIMEOUT = 180    # seconds for one run of ardour7-lua; a run takes a few
# Lines that this Ardour writes whatever the session holds: its MP3 export formats want an encoder
# that Debian leaves out, its MIDI audition wants a synth, and now and then its threads that read
# MIDI name files at start-up trip over one another, or the event pool of its butler thread says
# it leaks as the session closes. Any other warning or error fails.
UNRELATED_LOG_LINES = re.compile(
    r"Ignored format '.*MP3 .*': encoder is not available|Falling back to Reasonable Synth for Midi Audition"
    r"|No synth for midi-audition found|^/usr/share/ardour7/patchfiles/[^/]+\.midnam:\d+: parser error"
    r"|Pool butler events has no trash collector; a memory leak has therefore occurred"
    # The float references keep a peak above full scale whole, and yorl-host says so.
    r"|^yorl-host: warning: the output peaks at \+[0-9.]+ dBFS, above full scale")
# The automated case, on the echo (its output depends on no state but its recorded input, see
# ArdourSession.assert_the_step_switches): Yorl Sprunde's Delta T steps from 2048 to 5000 at a
# sample that lies inside a cycle at both buffer sizes.
ECHO = BY_BUNDLE["yorl-sprunde"]
STEP = {"control": 0, "at": 50001, "value": 5000}


class Case:
    """One track of the session: a machine on `channels` channels, at a preset or at control values,
    its first control maybe stepped by automation."""

    def __init__(self, machine, channels, preset=None, values=None, step=None):
        self.machine, self.channels, self.preset, self.step = machine, channels, preset, step
        self.values = machine.presets[preset] if preset else values
        self.name = "-".join([machine.bundle[5:], preset or "-".join(map(str, values))]
                             + (["stereo"] if channels == 2 else []) + (["step"] if step else []))

    def plugin_fields(self):
        """The Lua fields that name the plug-in to the script."""
        raise NotImplementedError

    def lua(self):
        fields = [f'name = "{self.name}"', f"channels = {self.channels}"] + self.plugin_fields()
        if self.preset:
            fields.append(f'preset = "{self.preset}"')
        else:
            fields.append("values = {" + ", ".join(map(str, self.values)) + "}")
        if self.step:
            fields.append("step = {" + ", ".join(f"{k} = {v}" for k, v in self.step.items()) + "}")
        return "{ " + ", ".join(fields) + " }"


def read_float_wav(path):
    with warnings.catch_warnings():  # Ardour's broadcast chunk is nothing to us
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        rate, samples = wavfile.read(path)
    if samples.dtype != np.float32:
        raise AssertionError(f"{path} holds {samples.dtype}, not 32-bit float")
    return rate, samples


def differing(a, b):
    return np.flatnonzero(a.view(np.uint32) != b.view(np.uint32))


class ArdourSession:
    """All runs of Ardour happen once, in setUpClass; each test reads what they left.

    A subclass sets CASES, WORK_PREFIX (of its temporary folder) and PLUGIN_ENVIRONMENT (the
    variables that show Ardour the plug-ins); it may run more before each run of ardour7-lua in
    before_ardour(label)."""

    CASES = []
    WORK_PREFIX = "yorl-ardour-"
    PLUGIN_ENVIRONMENT = {}

    @classmethod
    def before_ardour(cls, label):
        pass

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix=cls.WORK_PREFIX)
        cls.dir = pathlib.Path(cls.work.name)
        # Ardour keeps its configuration and caches under HOME and the XDG folders: ours, not the
        # user's, and empty, as on a machine where Ardour has never run.
        cls.env = dict(private_environment(cls.dir, ("ARDOUR", "XDG_", "JACK")), **cls.PLUGIN_ENVIRONMENT)
        cls.logs = {}

        # Noise for every path through the arithmetic, from the very first sample; impulses for
        # every coefficient and tap. The second channel is other noise.
        rng = np.random.default_rng(26)
        cls.inputs = (rng.standard_normal((2, LENGTH)) * 0.25).astype(np.float32)
        cls.inputs[0, [0, 1000, 30000]] = [1.0, -1.0, 0.5]
        for channel, samples in enumerate(cls.inputs):
            wavfile.write(cls.dir / f"in{channel}.wav", RATE, samples)

        session = cls.dir / "session"
        channels = sum(case.channels for case in cls.CASES)
        cls.run_tool(["ardour7-new_session", "-s", str(RATE), str(session), "yorl"], "new_session")
        cases = cls.dir / "cases.lua"
        cases.write_text("return { length = %d, tracks = {\n  %s\n} }\n"
                         % (LENGTH, ",\n  ".join(case.lua() for case in cls.CASES)))

        # The input, as Ardour's import leaves it: a file per channel in the session's audio folder,
        # played by a region on the track.
        out = cls.run_ardour("tracks", 1024, session, cases)
        sources = re.findall(r"^source\t(\S+)\t(\d)\t(.+)$", out, re.M)
        if len(sources) != channels:
            raise AssertionError(f"{len(sources)} sources for {channels} track channels:\n{out}")
        for _, channel, path in sources:
            wavfile.write(path, RATE, cls.inputs[int(channel)])

        cls.takes, cls.reports = {}, {}
        for label, step, buffer_size in (("built at 64", "build", 64), ("loaded at 1024", "record", 1024),
                                         ("loaded at 64", "record", 64)):
            out = cls.run_ardour(step, buffer_size, session, cases, label)
            cls.reports[label] = out
            cls.takes[label] = {(track, int(channel)): (int(position), int(start), int(length), path)
                                for track, channel, position, start, length, path
                                in re.findall(r"^take\t(\S+)\t(\d)\t(-?\d+)\t(-?\d+)\t(\d+)\t(.+)$", out, re.M)}
            if len(cls.takes[label]) != channels:
                raise AssertionError(f"{len(cls.takes[label])} takes for {channels} track channels:\n{out}")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    @classmethod
    def run_tool(cls, command, label, ardour=True):
        """Runs command in a process group of its own, which is killed on the way out, so that
        nothing it started outlives it, whether it ends, fails or hangs. The output of Ardour's
        tools is kept for the check of its log (not yorl-host's notes on a render)."""
        process = subprocess.Popen(command, env=cls.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, start_new_session=True)
        try:
            out, _ = process.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, _ = process.communicate()
            raise AssertionError(f"{command[0]} ({label}) hung:\n{out}")
        finally:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        if ardour:
            cls.logs[label] = out
        if process.returncode != 0:
            raise AssertionError(f"{command[0]} ({label}) failed ({process.returncode}):\n{out}")
        return out

    @classmethod
    def run_ardour(cls, step, buffer_size, session, cases, label=None):
        label = label or step
        cls.before_ardour(label)
        out = cls.run_tool(["ardour7-lua", str(SCRIPT), step, str(session), "yorl", str(buffer_size),
                            str(cases)], label)
        if f"done\t{step}" not in out:
            raise AssertionError(f"ardour7-lua ({label}) stopped before the end:\n{out}")
        return out

    def reference(self, machine, values, channel):
        """yorl-host render of the native twin, every parameter set."""
        out = self.dir / f"ref-{machine.bundle}-{'-'.join(map(str, values))}-{channel}.wav"
        if not out.exists():
            settings = []
            for (_, name, *_), value in zip(machine.ports, values):
                settings += ["--set", f"{name}={value}"]
            self.run_tool([str(LINUX_DIST / "yorl-host"), "render", str(LINUX_DIST / f"{machine.twin}.so"),
                           str(self.dir / f"in{channel}.wav"), str(out), "--encoding", "float", "--tail", "0"] + settings,
                          "yorl-host", ardour=False)
        rate, samples = read_float_wav(out)
        self.assertEqual(rate, RATE)
        return samples

    def take(self, label, case, channel):
        """The first LENGTH samples of the take of one track channel: the region must lie at sample 0
        and hold at least that much."""
        position, start, length, path = self.takes[label][(case.name, channel)]
        self.assertEqual(position, 0, f"{label}: the take of {case.name} lies elsewhere")
        self.assertGreaterEqual(length, LENGTH, f"{label}: the take of {case.name} is short")
        rate, samples = read_float_wav(path)
        self.assertEqual(rate, RATE)
        self.assertEqual(samples.ndim, 1)
        self.assertGreaterEqual(samples.size, start + LENGTH)
        return samples[start:start + LENGTH]

    def assert_same_bits(self, actual, expected):
        wrong = differing(actual, expected)
        self.assertEqual(wrong.size, 0, f"{wrong.size} samples differ, the first at {wrong[:1]}")

    def assert_instances(self, expected):
        """Each track runs expected(case) instances of the plug-in, in every run."""
        for label in self.reports:
            for case in self.CASES:
                with self.subTest(run=label, track=case.name):
                    instances = re.search(rf"^instances\t{re.escape(case.name)}\t(\d+)$", self.reports[label], re.M)
                    self.assertEqual(int(instances.group(1)), expected(case))

    def assert_the_step_switches(self, check):
        """The echo's output at a sample is its recorded input through the taps of the setting then in
        force: it keeps no other state. So the track must give the render at the old value up to the
        sample where Ardour applied the new one, and the render at the new value from there on.

        That sample is found from the take: it is the first one that differs from the render at the
        old value. The two renders differ at every sample there (noise through different taps), so
        that sample is the switch, and from it on every sample must be the render at the new value.
        check(switch, buffer_size) then holds the switch to where the edition must make it."""
        case = next(c for c in self.CASES if c.step)
        before = self.reference(case.machine, case.values, 0)
        after_values = list(case.values)
        after_values[STEP["control"]] = STEP["value"]
        after = self.reference(case.machine, after_values, 0)
        for label in self.takes:
            with self.subTest(take=label):
                recorded = self.take(label, case, 0)
                switch = differing(recorded, before)
                self.assertGreater(switch.size, 0, "the step had no effect")
                switch = int(switch[0])
                self.assertNotEqual(before[switch - 1].view(np.uint32), after[switch - 1].view(np.uint32),
                                    "the renders agree just before the switch: it is not found exactly")
                self.assert_same_bits(recorded[switch:], after[switch:])
                check(switch, int(label.split()[-1]))

    def test_every_preset_and_setting_gives_the_yorl_host_render(self):
        for label in self.takes:
            for case in self.CASES:
                if case.step:
                    continue
                for channel in range(case.channels):
                    with self.subTest(take=label, track=case.name, channel=channel):
                        self.assert_same_bits(self.take(label, case, channel),
                                              self.reference(case.machine, case.values, channel))

    def test_the_reloaded_session_gives_the_same_takes(self):
        for case in self.CASES:
            for channel in range(case.channels):
                with self.subTest(track=case.name, channel=channel):
                    self.assert_same_bits(self.take("loaded at 64", case, channel),
                                          self.take("built at 64", case, channel))
        controls = lambda report: re.findall(r"^control\t(\S+)\t(\d+)\t[^\t]*\t(\S+)\t", report, re.M)
        built = controls(self.reports["built at 64"])
        self.assertEqual(len(built), sum(len(c.machine.ports) for c in self.CASES))
        for case in self.CASES:
            for control, value in enumerate(case.values):
                self.assertIn((case.name, str(control), f"{value:.1f}"), built)
        for label in ("loaded at 1024", "loaded at 64"):
            self.assertEqual(controls(self.reports[label]), built, label)

    def test_ardour_shows_each_control_with_its_range_and_default_and_lists_the_presets(self):
        report = self.reports["built at 64"]
        for case in self.CASES:
            presets = re.search(rf"^presets\t{re.escape(case.name)}\t(.*)$", report, re.M)
            self.assertEqual(presets.group(1).split("\t"), sorted(case.machine.presets), case.name)
            for control, (symbol, name, minimum, maximum, default) in enumerate(case.machine.ports):
                with self.subTest(track=case.name, control=symbol):
                    line = re.search(rf"^control\t{re.escape(case.name)}\t{control}\t(.*)$", report, re.M)
                    label, _, lower, upper, normal, *flags = line.group(1).split("\t")
                    self.assertEqual(label, name)
                    self.assertEqual([float(lower), float(upper), float(normal)], [minimum, maximum, default])
                    # integer steps; not a toggle, a logarithmic scale or a list of named values
                    self.assertEqual(flags, ["true", "false", "false", "false"])

    def test_ardour_logs_no_warning_or_error(self):
        for label, log in self.logs.items():
            with self.subTest(run=label):
                complaints = [line for line in log.splitlines()
                              if re.search(r"(?i)warn|error|fail|critical|assert", line)
                              and not UNRELATED_LOG_LINES.search(line)]
                self.assertEqual(complaints, [])
