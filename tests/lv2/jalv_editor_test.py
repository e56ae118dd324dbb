#!/usr/bin/python3
"""Each LV2 edition's X11 UI in jalv.gtk3 (suil embeds it in GTK), under an Xvfb and a JACK server of
the test's own, as a user meets it: the editor's window found in jalv's (xwininfo), its pixels
(xwd) against the skin's files, the LED lit by jack_metro's clicks through the plug-in; a drag, a
wheel and typed text sent through XTest (xdotool), and the values they reached read back from the
state that jalv saves through its File menu; the sound at those values bit-identical with yorl-host
render of the native twin; a preset that jalv loads redraws the controls as a UI opened at those
values draws them; jalv ends cleanly with the editor open. Then the sound part where no X exists.

    jalv_editor_test.py LV2_DIST_DIR LINUX_DIST_DIR
"""

import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "editor"))
# The editor's layout and the skin's pictures, as the editor's own test reads them.
from editor_test import BOX_WIDTH, BOX_X, FACE, NAME_BOX, ROW_HEIGHT, ROW_TOP, Xvfb, blocks, rgb  # noqa: E402
from jack_server import METRO, JackServer, start, stop  # noqa: E402
from lv2_machines import MACHINES, ROOT, triples  # noqa: E402

LV2_DIST = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
LINUX_DIST = pathlib.Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else None
LV2 = "http://lv2plug.in/ns/lv2core#"
PSET = "http://lv2plug.in/ns/ext/presets#"
# Where jalv's menus are in its window (GTK's Adwaita under Xvfb, no window manager): File, its
# first entry Save, and the name field of the Save dialog; Presets, whose entries are 25 pixels high.
FILE_MENU, SAVE_ENTRY, NAME_FIELD = (15, 12), (40, 37), (580, 26)
PRESETS_MENU, MENU_ENTRY = (60, 12), 25


def skin_of(machine):
    folder = next(line.split("\t")[2] for line in pathlib.Path(os.environ["YORL_MACHINE_LIST"]).read_text().splitlines()
                  if line.split("\t")[1] == machine.twin)
    return ROOT / folder / "skin"


def read_xwd(path):
    """An xwd file's pixels (a true-colour window, 24 or 32 bits a pixel) as rows of (r, g, b)."""
    data = pathlib.Path(path).read_bytes()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height, byte_order, bits, line = header[0], header[4], header[5], header[7], header[11], header[12]
    start = header_size + header[19] * 12  # after the window's name and the colour map
    raw = np.frombuffer(data, np.uint8, height * line, start).reshape(height, line)
    step = bits // 8
    pixels = raw[:, :width * step].reshape(height, width, step).astype(np.int32)
    return pixels[:, :, 2::-1] if byte_order == 0 else pixels[:, :, step - 3:]


class Jalv:
    """jalv.gtk3 showing one machine's UI on the test's display."""

    def __init__(self, test, machine, *options):
        self.test, self.machine = test, machine
        self.name = f"{machine.bundle}-ui"
        self.process = start(["jalv.gtk3", "-x", "--jack-name", self.name, *options, machine.uri], test.env,
                             cwd=test.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        test.jack.wait_for_port(f"{self.name}:out")
        self.window, self.top = self.find()

    def x(self, *command):
        return subprocess.run(command, env=self.test.env, capture_output=True, text=True, check=True,
                              timeout=30).stdout

    def find(self):
        """The editor: the innermost window in jalv's top-level window, named as the machine (and
        the preset loaded)."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            tree = self.x("xwininfo", "-root", "-tree")
            lines = tree.splitlines()
            for i, line in enumerate(lines):
                if re.search(rf'"{re.escape(self.machine.twin)}( - [^"]*)?": \("jalv.gtk3"', line):  # and its preset
                    depth = len(line) - len(line.lstrip())
                    inner = [(len(l) - len(l.lstrip()), l.split()[0]) for l in lines[i + 1:]
                             if re.match(r"\s+0x", l)]
                    inside = []
                    for d, window in inner:
                        if d <= depth:
                            break
                        inside.append((d, window))
                    if inside:
                        return max(inside)[1], line.split()[0]
            time.sleep(0.2)
        raise AssertionError(f"no editor window in jalv's:\n{self.x('xwininfo', '-root', '-tree')}")

    def grab(self):
        path = self.test.dir / "shot.xwd"
        with open(path, "wb") as out:
            subprocess.run(["xwd", "-id", self.window, "-silent"], env=self.test.env, stdout=out, check=True,
                           timeout=30)
        return read_xwd(path)

    def shot(self):
        """The editor's pixels once they rest: six grabs 0.3 s apart the same, longer than the editor
        waits for the values to rest and then measures its response (a piece at each of jalv's idle
        calls, which come at 30 Hz, ten at most)."""
        last, same = self.grab(), 0
        for _ in range(60):
            time.sleep(0.3)
            now = self.grab()
            same = same + 1 if np.array_equal(now, last) else 0
            if same == 5:
                return now
            last = now
        return last

    def hand(self, *steps):
        self.x("xdotool", *steps)
        time.sleep(0.3)

    def at(self, x, y):
        return ["mousemove", "--window", self.window, str(x), str(y)]

    def save_state(self, name):
        """The plug-in's control values as jalv holds them, through File > Save."""
        self.hand("mousemove", "--window", self.top, *map(str, FILE_MENU), "click", "1")
        self.hand("mousemove", "--window", self.top, *map(str, SAVE_ENTRY), "click", "1")
        # GTK's file chooser. With no window manager the keys go where the editor last put the focus
        # (its window, clicked): the dialog takes it, then its name field a click.
        dialog = self.x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Save State$").split()[0]
        self.hand("windowfocus", dialog)
        self.hand("mousemove", "--window", dialog, *map(str, NAME_FIELD), "click", "1")
        self.hand("type", "--delay", "30", str(self.test.dir / name))
        self.hand("key", "Return")
        state = self.test.dir / name / "state.ttl"
        deadline = time.monotonic() + 20
        while not state.exists() and time.monotonic() < deadline:
            time.sleep(0.2)
        time.sleep(0.5)
        try:
            statements = triples(state)
        except subprocess.CalledProcessError as error:
            raise AssertionError(f"jalv's state is not Turtle ({error.stderr}):\n{state.read_text()}") from None
        values = {}
        for node in {o for s, p, o in statements if p == LV2 + "port"}:
            symbol = [o for s, p, o in statements if s == node and p == LV2 + "symbol"][0]
            values[symbol] = int(float([o for s, p, o in statements if s == node and p == PSET + "value"][0]))
        return [values[port[0]] for port in self.machine.ports]

    def load_preset(self, index):
        """The preset `index` (in label order) from jalv's Presets menu: a click on its entry, counted
        from the menu's bottom (the presets come last, one entry apart), wherever GTK puts it."""
        before = set(re.findall(r"^\s+(0x[0-9a-f]+) ", self.x("xwininfo", "-root", "-children"), re.M))
        self.hand("mousemove", "--window", self.top, *map(str, PRESETS_MENU), "click", "1")
        time.sleep(0.5)
        popups = [line for line in self.x("xwininfo", "-root", "-children").splitlines()
                  if re.match(r"\s+0x", line) and line.split()[0] not in before]
        popup = max(popups, key=lambda line: int(re.search(r"(\d+)x(\d+)\+", line).group(2)))
        menu_width, menu_height = map(int, re.search(r"(\d+)x(\d+)\+", popup).groups())
        count = len(self.machine.presets)
        y = menu_height - MENU_ENTRY // 2 - (count - 1 - index) * MENU_ENTRY
        self.hand("mousemove", "--window", popup.split()[0], str(menu_width // 2), str(y), "sleep", "0.3", "click", "1")
        time.sleep(0.5)

    def end(self):
        """SIGTERM with the editor open, as a desktop's session ends it."""
        self.process.terminate()
        out, _ = self.process.communicate(timeout=30)
        stop(self.process)
        return self.process.returncode, out


def box(index):
    return BOX_X + BOX_WIDTH // 2, ROW_TOP + index * ROW_HEIGHT + ROW_HEIGHT // 2


class JalvShowsTheEditor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="yorl-jalv-ui-")
        cls.dir = pathlib.Path(cls.work.name)
        cls.xvfb = Xvfb("Xvfb")
        try:
            cls.jack = JackServer(cls.dir, LV2_DIST, drop=("GDK", "GTK", "DISPLAY", "DBUS", "WAYLAND"))
        except BaseException:
            cls.xvfb.close()
            cls.work.cleanup()
            raise
        cls.env = dict(cls.jack.env, DISPLAY=cls.xvfb.display, NO_AT_BRIDGE="1", GDK_BACKEND="x11")

    @classmethod
    def tearDownClass(cls):
        cls.jack.close()
        cls.xvfb.close()
        cls.work.cleanup()

    def assert_face(self, shot, skin, lit):
        """The face at scale 1: the skin's pixels (the LED's over them when lit) but for the name,
        drawn in the text colour."""
        face, led = rgb(skin / "SKIN.bmp"), rgb(skin / "SKINLED.bmp")
        led_x, led_y = (skin / "SKINLEDPOS.bin").read_bytes()[:2]
        colour = np.array(list((skin / "TEXTCOLOR.bin").read_bytes()[:3]))
        if lit:
            face = face.copy()
            face[led_y:led_y + led.shape[0], led_x:led_x + led.shape[1]] = led
        shown = shot[:FACE[1], :FACE[0]]
        other = np.any(shown != blocks(face, 1), axis=2)
        x, y, w, h = NAME_BOX
        name = np.zeros_like(other)
        name[y:y + h, x:x + w] = True
        self.assertFalse(np.any(other & ~name), "every face pixel outside the name is the skin's")
        self.assertTrue(np.all(shown[other] == colour), "the name is in the text colour")
        self.assertGreater(other.sum(), 20, "the name is drawn")

    def render_both(self, machine, values):
        """lv2apply of the bundle and yorl-host render of the native twin at `values`: the same bits."""
        rng = np.random.default_rng(5)
        signal = (rng.standard_normal(20000) * 0.25).astype(np.float32)
        signal[0] = 1.0
        source = self.dir / "in.wav"
        wavfile.write(source, 44100, signal)
        settings, controls = [], []
        for (symbol, name, *_), value in zip(machine.ports, values):
            settings += ["--set", f"{name}={value}"]
            controls += ["-c", symbol, str(value)]
        env = dict(self.env, LV2_PATH=str(LV2_DIST))
        subprocess.run([str(LINUX_DIST / "yorl-host"), "render", str(LINUX_DIST / f"{machine.twin}.so"), str(source),
                        str(self.dir / "ref.wav"), "--encoding", "float"] + settings, env=env, check=True,
                       capture_output=True, timeout=120)
        subprocess.run(["lv2apply", "-i", str(source), "-o", str(self.dir / "lv2.wav")] + controls + [machine.uri],
                       env=env, check=True, capture_output=True, timeout=120)
        ours, reference = wavfile.read(self.dir / "lv2.wav")[1], wavfile.read(self.dir / "ref.wav")[1]
        self.assertEqual(ours.dtype, np.float32)
        self.assertTrue(np.array_equal(ours.view(np.uint32), reference.view(np.uint32)), "the sound at the values reached")

    def test_each_editor_in_jalv(self):
        for machine in MACHINES:
            if not (LV2_DIST / f"{machine.bundle}.lv2" / f"{machine.bundle}_ui.so").exists():
                continue  # a machine without a skin has no editor
            with self.subTest(machine.bundle):
                self.check_machine(machine)

    def check_machine(self, machine):
        skin = skin_of(machine)
        jalv = Jalv(self, machine)
        try:
            # The face as the skin draws it, dark with no input; lit by the clicks coming through.
            self.assert_face(jalv.shot(), skin, lit=False)
            dark = jalv.shot()
            clicks = self.jack.wait_for_port(f"{METRO}:")[0]
            self.jack.connect(clicks, f"{jalv.name}:in")
            lit = None
            for _ in range(100):
                time.sleep(0.05)
                shot = jalv.grab()
                if not np.array_equal(shot[:FACE[1], :FACE[0]], dark[:FACE[1], :FACE[0]]):
                    lit = shot
                    break
            self.assertIsNotNone(lit, "the LED lights while the clicks come through")
            self.assert_face(lit, skin, lit=True)
            self.jack.disconnect(clicks, f"{jalv.name}:in")

            # A drag on the first control; a value typed into the last, then two wheel notches down
            # there, as a user makes them (editor_test.py holds their amounts).
            expected = [port[4] for port in machine.ports]
            lo0, hi0 = machine.ports[0][2:4]
            lo1, hi1 = machine.ports[-1][2:4]
            jalv.hand(*jalv.at(*box(0)), "mousedown", "1", "sleep", "0.1", *jalv.at(box(0)[0] + 10, box(0)[1]),
                      "sleep", "0.1", *jalv.at(box(0)[0] + 20, box(0)[1]), "sleep", "0.1", "mouseup", "1")
            expected[0] = min(hi0, max(lo0, expected[0] + round(20 * (hi0 - lo0) / 200)))
            last = len(machine.ports) - 1
            typed = (machine.ports[last][2] + machine.ports[last][3]) // 3
            jalv.hand(*jalv.at(*box(last)), "click", "1")
            jalv.hand("type", "--delay", "30", f"#{typed}")
            jalv.hand("key", "Return")
            jalv.hand(*jalv.at(*box(last)), "click", "5", "sleep", "0.1", "click", "5")
            step = max(1, (hi1 - lo1) // 100) if hi1 - lo1 >= 100 else 1
            expected[last] = max(lo1, typed - 2 * step)
            reached = jalv.save_state("after-edits")
            self.assertEqual(reached, expected, "the values jalv holds after the drag, the wheel and the typing")
            self.render_both(machine, reached)

            # A preset that jalv loads moves the controls: drawn as a UI opened at those values draws
            # them (jalv's state saved then, loaded by a new jalv).
            labels = sorted(machine.presets)
            before = jalv.shot()
            jalv.load_preset(labels.index(sorted(set(labels) - {"defaults"})[0]))
            moved = jalv.shot()
            loaded = jalv.save_state("after-preset")
        finally:
            status, out = jalv.end()
        self.assertEqual(status, 0, out)
        self.assertIn(loaded, list(machine.presets.values()), "jalv loaded a preset")
        self.assertNotEqual(loaded, reached)
        self.assertFalse(np.array_equal(before[ROW_TOP:], moved[ROW_TOP:]), "the preset moves the controls")
        fresh = Jalv(self, machine, "--load", str(self.dir / "after-preset"))
        try:
            at_preset = fresh.shot()
            self.assertEqual(fresh.save_state("fresh"), loaded)
        finally:
            status, out = fresh.end()
        self.assertEqual(status, 0, out)
        rows = slice(ROW_TOP, ROW_TOP + (len(machine.ports) - 1) * ROW_HEIGHT)  # the typed control keeps the focus
        self.assertTrue(np.array_equal(moved[rows], at_preset[rows]), "the controls drawn at the preset's values")
        plot = slice(ROW_TOP + max(5, len(machine.ports)) * ROW_HEIGHT + 4, None)
        self.assertTrue(np.array_equal(moved[plot], at_preset[plot]), "the picture below drawn at the preset's values")


class TheSoundPartNeedsNoX(unittest.TestCase):
    def test_plugin_library_links_no_x_and_renders_without_a_display(self):
        for machine in MACHINES:
            with self.subTest(machine.bundle):
                bundle = LV2_DIST / f"{machine.bundle}.lv2"
                needed = subprocess.run(["readelf", "-d", str(bundle / f"{machine.bundle}.so")], capture_output=True,
                                        text=True, check=True).stdout
                self.assertNotRegex(needed, r"libX|libxcb")
                symbols = subprocess.run(["nm", "-D", "--defined-only", str(bundle / f"{machine.bundle}.so")],
                                         capture_output=True, text=True, check=True).stdout.split()
                self.assertEqual([s for s in symbols if s.startswith("lv2")], ["lv2_descriptor"])
                env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
                env["LV2_PATH"] = str(LV2_DIST)
                with tempfile.TemporaryDirectory(prefix="yorl-lv2-headless-") as folder:
                    source = pathlib.Path(folder) / "in.wav"
                    wavfile.write(source, 44100, np.zeros(1000, np.float32))
                    result = subprocess.run(["lv2apply", "-i", str(source), "-o", str(pathlib.Path(folder) / "out.wav"),
                                             machine.uri], env=env, capture_output=True, text=True, timeout=60)
                    self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
