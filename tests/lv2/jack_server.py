"""A JACK server of a test's own (the dummy driver, no real-time privileges, no sound card) with
jack_metro's clicks on a port, and processes in groups of their own; for the tests that run jalv."""

import os
import secrets
import signal
import subprocess
import time

from private_home import private_environment

RATE, PERIOD = 44100, 256
METRO = "yorl-metro"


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


class JackServer:
    """Started in `folder`: jackd and jack_metro. `env` is the environment for every program that
    meets it: they find the server by name and never start one of their own, and keep whatever they
    write in the folder's private HOME, as on a machine where they have never run."""

    def __init__(self, folder, lv2_path, drop=()):
        # A server name of this run's own: other runs, of this test or of anything else, may have a
        # server of their own, the default one included, on this machine at the same time. Always 20
        # characters: Debian 12's jack_lsp corrupts its heap with a name of 24 or 40.
        self.name = f"yorl-{os.getpid():08d}-{secrets.token_hex(3)}"
        self.folder = folder
        self.env = dict(private_environment(folder, ("JACK", "XDG_", "LV2") + tuple(drop)), LV2_PATH=str(lv2_path),
                        JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1")
        self.processes, self.log = [], None
        try:
            self.log = open(folder / "jackd.log", "w")
            self.processes.append(start(["jackd", "--no-realtime", "--name", self.name, "-d", "dummy",
                                         "-r", str(RATE), "-p", str(PERIOD)], self.env,
                                        stdout=self.log, stderr=subprocess.STDOUT))
            subprocess.run(["jack_wait", "--server", self.name, "--wait", "--timeout", "60"], env=self.env,
                           check=True, capture_output=True, timeout=90)
            self.processes.append(start(["jack_metro", "--name", METRO, "--bpm", "240"], self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            self.wait_for_port(f"{METRO}:")
        except BaseException:
            self.close()
            raise

    def close(self):
        for process in reversed(self.processes):
            stop(process)
        if self.log:
            self.log.close()

    def ports(self):
        return subprocess.run(["jack_lsp", "--server", self.name], env=self.env, capture_output=True, text=True,
                              timeout=10).stdout.split()

    def wait_for_port(self, prefix):
        deadline = time.monotonic() + 60  # a loaded machine starts jackd and jalv slowly
        while time.monotonic() < deadline:
            found = [port for port in self.ports() if port.startswith(prefix)]
            if found:
                return found
            time.sleep(0.1)
        raise AssertionError(f"no JACK port {prefix}... after 60 s: {self.ports()}; jackd said:\n"
                             + (self.folder / "jackd.log").read_text())

    def connect(self, source, destination):
        # A client's ports are listed as soon as it registers them, but JACK connects them only once
        # the client is active, a moment later on a loaded machine: try again until then.
        deadline = time.monotonic() + 60
        while True:
            result = subprocess.run(["jack_connect", "--server", self.name, source, destination], env=self.env,
                                    capture_output=True, text=True, timeout=10)
            if result.returncode == 0:
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"jack_connect {source} {destination} failed for 60 s: {result.stderr}")
            time.sleep(0.1)

    def disconnect(self, source, destination):
        subprocess.run(["jack_disconnect", "--server", self.name, source, destination], env=self.env, check=True,
                       capture_output=True, timeout=10)
