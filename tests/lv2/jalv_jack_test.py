#!/usr/bin/python3
"""Each LV2 edition in jalv, a real-time host, under a JACK server of its own (the dummy driver, no
real-time privileges, no sound card): clicks from jack_metro run through the plug-in for some
seconds, a control is changed through jalv's console, and jalv ends cleanly: exit status 0, no error
or warning line, and not one allocation in the process callback that calls the plug-in's run
(counted by a preloaded library, process_allocation_counter.cpp).

    jalv_jack_test.py LV2_DIST_DIR ALLOCATION_COUNTER_LIBRARY
"""

import os
import pathlib
import re
import secrets
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from lv2_machines import MACHINES
from private_home import private_environment

LV2_DIST = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
COUNTER = pathlib.Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else None
# A server name of this run's own: other runs, of this test or of anything else, may have a server
# of their own, the default one included, on this machine at the same time. Always 20 characters:
# Debian 12's jack_lsp corrupts its heap with a name of 24 or 40.
SERVER = f"yorl-{os.getpid():08d}-{secrets.token_hex(3)}"
RATE, PERIOD = 44100, 256
RUN_SECONDS = 2  # before and again after the change
# A control of each machine (its last) and a value other than its default (an end of its range).
CHANGES = [(m, m.ports[-1][0], m.ports[-1][3] if m.ports[-1][4] != m.ports[-1][3] else m.ports[-1][2])
           for m in MACHINES]


def start(command, env, **kwargs):
    """A process in a group of its own, so that stop() ends it with whatever it started."""
    return subprocess.Popen(command, env=env, start_new_session=True, text=True, **kwargs)


def stop(process, timeout=10):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class JalvUnderJack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="yorl-jalv-")
        cls.dir = pathlib.Path(cls.work.name)
        # Every program here finds our server by name and never starts one of its own; they keep
        # whatever they write in folders of ours, as on a machine where they have never run.
        cls.env = dict(private_environment(cls.dir, ("JACK", "XDG_", "LV2")), LV2_PATH=str(LV2_DIST),
                       JACK_DEFAULT_SERVER=SERVER, JACK_NO_START_SERVER="1")
        cls.processes, cls.jackd_log = [], None
        try:
            cls.jackd_log = open(cls.dir / "jackd.log", "w")
            cls.processes.append(start(["jackd", "--no-realtime", "--name", SERVER, "-d", "dummy",
                                        "-r", str(RATE), "-p", str(PERIOD)], cls.env,
                                       stdout=cls.jackd_log, stderr=subprocess.STDOUT))
            subprocess.run(["jack_wait", "--server", SERVER, "--wait", "--timeout", "60"], env=cls.env,
                           check=True, capture_output=True, timeout=90)
            cls.processes.append(start(["jack_metro", "--name", "yorl-metro", "--bpm", "240"], cls.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            cls.wait_for_port("yorl-metro:")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            stop(process)
        if cls.jackd_log:
            cls.jackd_log.close()
        cls.work.cleanup()

    @classmethod
    def ports(cls):
        return subprocess.run(["jack_lsp", "--server", SERVER], env=cls.env, capture_output=True, text=True,
                              timeout=10).stdout.split()

    @classmethod
    def wait_for_port(cls, prefix):
        deadline = time.monotonic() + 60  # a loaded machine starts jackd and jalv slowly
        while time.monotonic() < deadline:
            found = [port for port in cls.ports() if port.startswith(prefix)]
            if found:
                return found
            time.sleep(0.1)
        raise AssertionError(f"no JACK port {prefix}... after 60 s: {cls.ports()}; jackd said:\n"
                             + (cls.dir / "jackd.log").read_text())

    def connect(self, source, destination):
        # A client's ports are listed as soon as it registers them, but JACK connects them only once
        # the client is active, a moment later on a loaded machine: try again until then.
        deadline = time.monotonic() + 60
        while True:
            result = subprocess.run(["jack_connect", "--server", SERVER, source, destination], env=self.env,
                                    capture_output=True, text=True, timeout=10)
            if result.returncode == 0:
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"jack_connect {source} {destination} failed for 60 s: {result.stderr}")
            time.sleep(0.1)

    def test_each_plugin_runs_takes_a_control_and_ends_cleanly(self):
        for machine, symbol, value in CHANGES:
            with self.subTest(machine.bundle):
                report = self.dir / f"{machine.bundle}.allocations"
                env = dict(self.env, LD_PRELOAD=str(COUNTER), YORL_ALLOCATION_REPORT=str(report))
                jalv = start(["jalv", "-x", "-n", machine.bundle, machine.uri], env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                try:
                    self.wait_for_port(f"{machine.bundle}:out")
                    self.connect(self.wait_for_port("yorl-metro:")[0], f"{machine.bundle}:in")
                    self.connect(f"{machine.bundle}:out", "system:playback_1")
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
                counts = re.search(rf"^pid {jalv.pid} cycles (\d+) allocations (\d+) elsewhere (\d+)$",
                                   report.read_text(), re.M)
                self.assertIsNotNone(counts, report.read_text())
                cycles, allocations, elsewhere = map(int, counts.groups())
                self.assertGreater(cycles, RUN_SECONDS * RATE // PERIOD, "the plug-in ran too few cycles")
                self.assertGreater(elsewhere, 0, "the counter saw no allocation at all: it is not in place")
                self.assertEqual(allocations, 0, "allocations in the process callback")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
