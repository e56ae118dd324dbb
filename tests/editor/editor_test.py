#!/usr/bin/python3
"""One machine's editor as a user meets it, under an Xvfb of its own (Xvfb -displayfd picks a free
display, so runs side by side never meet): the face's pixels against the skin's files (read by
Pillow) at every scale, the LED, drags, wheels, double-clicks, keys and typing sent through XTest
with the gestures they make, the named settings' menu, a change from the host redrawn, nothing drawn
while nothing changes; and the life cases: opened and closed again and again, the sound part where
no X exists.

  editor_test.py all|life --driver EXE [--headless EXE] [--runner WINE] --skin DIR --xvfb XVFB

With --runner the driver is a Windows program run under wine on the Xvfb display, its files named
as wine names them (Z:).
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

# The editor's layout at scale 1 (editions/editor/face.h).
ROW_TOP, ROW_HEIGHT, BOX_X, BOX_WIDTH, NAME_X = 56, 16, 80, 96, 4
SETTINGS_BUTTON = (108, 6, 96, 14)
ABOUT_BUTTON = (108, 26, 96, 14)
FACE = (100, 50)
NAME_BOX = (10, 9, 76, 30)  # where the name is centred
DESIGN_BUTTON_X, DESIGN_BUTTON_WIDTH, SAID_LINES, LINE_HEIGHT = 182, 60, 8, 12

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


class Xvfb:
    def __init__(self, program):
        read, write = os.pipe()
        self.process = subprocess.Popen([program, "-displayfd", str(write), "-screen", "0", "1280x1600x24",
                                         "-nolisten", "tcp", "-noreset"], pass_fds=[write],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            byte = os.read(read, 1)
            if not byte:
                raise SystemExit("Xvfb ended before it named its display")
            number += byte
        os.close(read)
        self.display = ":" + number.decode().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=20)


class Driver:
    def __init__(self, program, display, runner=None):
        env = dict(os.environ, DISPLAY=display)
        self.files = "Z:" if runner else ""
        self.process = subprocess.Popen(([runner] if runner else []) + [program], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, env=env)

    def __call__(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if answer.startswith("error"):
            raise SystemExit(f"driver: {line}: {answer}")
        return answer

    def close(self):
        self.process.stdin.write("quit\n")
        self.process.stdin.close()
        return self.process.wait(timeout=120)


def rgb(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.int32)


def blocks(picture, k):
    return picture.repeat(k, axis=0).repeat(k, axis=1)


class Editor:
    """The driver's editor at one scale: positions in scale-1 pixels, pictures as arrays."""

    def __init__(self, driver, scale, folder):
        self.d, self.k, self.folder = driver, scale, folder
        self.size = tuple(int(v) for v in driver(f"open {scale}").split()[1:])
        self.shots = 0

    def at(self, x, y):
        return f"{x * self.k} {y * self.k}"

    def box(self, index):  # the middle of a parameter's control
        return BOX_X + BOX_WIDTH // 2, ROW_TOP + index * ROW_HEIGHT + ROW_HEIGHT // 2

    def shot(self):
        self.shots += 1
        path = os.path.join(self.folder, f"shot{self.shots}.ppm")
        self.d(f"shot {self.d.files}{path}")
        return rgb(path)

    def rows(self, picture, first, count=1):
        return picture[(ROW_TOP + first * ROW_HEIGHT) * self.k:(ROW_TOP + (first + count) * ROW_HEIGHT) * self.k]


def values(d):
    return [int(v) for v in d("values").split()]


def gesture(index, *raws):
    return ",".join([f"begin {index}"] + [f"perform {index} {r}" for r in raws] + [f"end {index}"])


def face_pixels(d, skin, folder):
    face, led = rgb(os.path.join(skin, "SKIN.bmp")), rgb(os.path.join(skin, "SKINLED.bmp"))
    led_x, led_y = open(os.path.join(skin, "SKINLEDPOS.bin"), "rb").read()[:2]
    colour = np.array(list(open(os.path.join(skin, "TEXTCOLOR.bin"), "rb").read()[:3]))
    lit = face.copy()
    lit[led_y:led_y + led.shape[0], led_x:led_x + led.shape[1]] = led
    for k in (1, 2, 3):
        e = Editor(d, k, folder)
        check(e.size[0] >= FACE[0] * k and e.size[1] >= FACE[1] * k, f"scale {k}: the window {e.size} holds the face")
        d("level 0")
        dark = e.shot()[:FACE[1] * k, :FACE[0] * k]
        other = np.any(dark != blocks(face, k), axis=2)
        x, y, w, h = NAME_BOX
        name = np.zeros_like(other)
        name[y * k:(y + h) * k, x * k:(x + w) * k] = True
        check(not np.any(other & ~name), f"scale {k}: every face pixel outside the name is the skin's, in {k}x{k} blocks")
        check(np.all(dark[other] == colour), f"scale {k}: the name's pixels are the text colour {colour.tolist()}")
        check(other.sum() > 20 * k * k, f"scale {k}: the name is drawn ({other.sum()} pixels)")
        d("level 0.5")
        bright = e.shot()[:FACE[1] * k, :FACE[0] * k]
        ledArea = (slice(led_y * k, (led_y + led.shape[0]) * k), slice(led_x * k, (led_x + led.shape[1]) * k))
        check(np.array_equal(bright[ledArea], blocks(lit, k)[ledArea]), f"scale {k}: the LED is the LED picture when lit")
        check(np.array_equal(np.where(other[..., None], colour, bright), np.where(other[..., None], colour, blocks(lit, k))),
              f"scale {k}: the lit face is the skin with the LED over it")
        d("level 0.0009")  # below -60 dBFS
        check(np.array_equal(e.shot()[:FACE[1] * k, :FACE[0] * k], dark), f"scale {k}: the LED goes out below -60 dBFS")
        d("close")


def controls(d, folder, drags=True):
    info = [tuple(int(v) for v in p.split()) for p in d("info").split(";")]
    e = Editor(d, 2, folder)
    k = e.k
    lo, hi, default = info[0]
    span = hi - lo
    start = values(d)[0]

    # Drags to the right: the range in 200 pixels at scale 1, ten times finer with Shift.
    for pixels, modifier, divisor in ((20, "", 200), (-30, "shift", 2000)) if drags else ():
        x, y = e.box(0)
        d(f"drag {e.at(x, y)} {pixels * k} 0 {modifier}")
        expected = min(hi, max(lo, start + round(pixels * span / divisor)))
        events = d("events")
        check(events.startswith("begin 0,perform 0 ") and events.endswith(f"perform 0 {expected},end 0")
              and events.count("begin") == 1, f"a drag of {pixels} {modifier}: one gesture to {expected}: {events}")
        check(values(d)[0] == expected, f"a drag of {pixels} {modifier} reaches {expected}")
        start = expected

    # The wheel: a hundredth of the range a notch, one step with Shift; each notch a gesture.
    step = max(1, span // 100) if span >= 100 else 1
    start = values(d)[0]
    d(f"wheel {e.at(*e.box(0))} -2")
    check(d("events") == gesture(0, start - step) + "," + gesture(0, start - 2 * step), "two notches down, two gestures")
    d(f"wheel {e.at(*e.box(0))} 1 shift")
    check(d("events") == gesture(0, start - 2 * step + 1), "a notch up with Shift: one step")

    # A double-click: the default.
    d(f"dclick {e.at(*e.box(0))}")
    check(d("events") == gesture(0, default), "a double-click gives the default")

    # A click on the text, then typing: the edition core's parser decides.
    for text in ("0.25", "#1000", "50%", "2 ticks"):
        wanted = d(f"parse 0 {text}")
        d(f"click {e.at(*e.box(0))}")
        d(f"type {text}")
        d("key Return")
        events = d("events")
        if wanted == "refused":
            check(events == "none", f"typed {text!r}, refused: no gesture ({events})")
            d("key Escape")
        else:
            check(events == gesture(0, int(wanted)) or (events == "none" and values(d)[0] == int(wanted)),
                  f"typed {text!r}: {wanted} ({events})")
            check(values(d)[0] == int(wanted), f"typed {text!r} reaches {wanted}")

    # Keys: focus by a click on the name, arrows, Shift for one step, Tab to the next.
    d(f"click {e.at(NAME_X + 4, ROW_TOP + ROW_HEIGHT // 2)}")
    before = values(d)[0]
    d("key Down")
    d("key Up shift")
    down = max(lo, before - step)
    wanted = ",".join(g for g in (gesture(0, down) if down != before else "", gesture(0, min(hi, down + 1))) if g)
    check(d("events") == wanted, f"Down, then Shift+Up on the focused control ({wanted})")
    if len(info) > 1:
        d("key Tab")
        one = values(d)[1]
        d("key Down")
        target = max(info[1][0], one - (max(1, (info[1][1] - info[1][0]) // 100) if info[1][1] - info[1][0] >= 100 else 1))
        check(d("events") == (gesture(1, target) if target != one else "none"), "Tab moves the focus to the next control")

    # The named settings' menu: each parameter a gesture, in order.
    count = 0
    while True:
        answer = subprocess_safe(d, f"setting {count}")
        if answer is None:
            break
        count += 1
    x, y, w, h = SETTINGS_BUTTON
    for entry in range(count):
        d(f"click {e.at(x + w // 2, y + h // 2)}")
        d(f"click {e.at(20, ROW_TOP - 2 + 3 + entry * 12 + 6)}")
        setting = [int(v) for v in d(f"setting {entry}").split()]
        check(values(d) == setting, f"the menu's entry {entry} sets {setting}")
        events = d("events").split(",")
        check([ev for ev in events if not ev.startswith("perform")] ==
              [f"{kind} {i}" for i in range(len(info)) for kind in ("begin", "end")],
              f"the menu's entry {entry}: a gesture per parameter, in order ({events})")

    # A change from the host redraws its control, and only it: the same pixels as a fresh editor.
    before = e.shot()
    check(d("idle 15") == "0", "nothing drawn while nothing changes")
    moved = lo + (values(d)[0] - lo + span // 3) % (span + 1)
    d(f"set 0 {moved}")
    after = e.shot()
    check(not np.array_equal(e.rows(before, 0), e.rows(after, 0)), "a value set by the host redraws its control")
    check(np.array_equal(before[:ROW_TOP * k], after[:ROW_TOP * k]), "a value set by the host leaves the face alone")
    d("close")
    fresh = Editor(d, 2, folder)
    now = fresh.shot()
    check(np.array_equal(fresh.rows(now, 0), fresh.rows(after, 0)), "the redrawn control is what a fresh editor shows at that value")
    plot = slice((ROW_TOP + max(5, len(info)) * ROW_HEIGHT + 4) * k, None)
    check(not np.array_equal(before[plot], after[plot]), "the response is drawn again at the host's value")
    check(np.array_equal(now[plot], after[plot]), "the response redrawn is what a fresh editor draws at that value")

    # The About text, when the machine has one: an overlay that a click takes away.
    plain = fresh.shot()
    x, y, w, h = ABOUT_BUTTON
    d(f"click {fresh.at(x + w // 2, y + h // 2)}")
    shown = fresh.shot()
    about = not np.array_equal(shown, plain)
    if about:
        d(f"click {fresh.at(150, ROW_TOP + 30)}")
        check(np.array_equal(fresh.shot(), plain), "a click closes the About text")
        check(d("events") == "none", "the About text changes nothing")
    d("close")
    return about


def designed(yorl_host, plugin, text):
    """The five raw values yorl-host's --design chooses for `text`."""
    out = subprocess.run([yorl_host, "info", "--design", text, plugin], capture_output=True, text=True, timeout=120)
    lines = [line for line in (out.stdout + out.stderr).splitlines() if "design: values:" in line]
    if out.returncode != 0 or len(lines) != 1:
        raise SystemExit(f"yorl-host --design {text}: {out.stderr.strip()}")
    return [int(part.split("=")[-1]) for part in lines[0].split("values:")[1].split(",")]


def designer(d, folder, yorl_host, plugin):
    """The designer under the rows: a type from its menu, its fields typed, dragged and wheeled as a
    user does, Design giving yorl-host's values as a gesture per parameter, in order, and what the
    design said below the fields; a refused design or typed value changes nothing."""
    count = len(d("info").split(";"))
    e = Editor(d, 2, folder)
    k = e.k
    top = ROW_TOP + max(5, count) * ROW_HEIGHT + 4
    said = slice((top + 4 * ROW_HEIGHT + 2) * k, (top + 4 * ROW_HEIGHT + 6 + SAID_LINES * LINE_HEIGHT) * k)

    def field(index):
        return e.at(BOX_X + BOX_WIDTH // 2, top + (1 + index) * ROW_HEIGHT + ROW_HEIGHT // 2)

    def design():
        d(f"click {e.at(DESIGN_BUTTON_X + DESIGN_BUTTON_WIDTH // 2, top + ROW_HEIGHT // 2)}")
        return d("events")

    def applied(text):
        wanted = designed(yorl_host, plugin, text)
        before = e.shot()
        events = design()
        check(events == ",".join(gesture(i, v) for i, v in enumerate(wanted)),
              f"Design of {text}: yorl-host's {wanted}, a gesture per parameter in order ({events})")
        check(values(d) == wanted, f"Design of {text} reaches {wanted}")
        check(not np.array_equal(before[said], e.shot()[said]), f"Design of {text}: what it realised is shown")

    d("events")
    d(f"click {e.at(BOX_X + BOX_WIDTH // 2, top + ROW_HEIGHT // 2)}")  # the type's menu
    d(f"click {e.at(20, top + 3 + 4 * LINE_HEIGHT + LINE_HEIGHT // 2)}")  # its fifth entry: peak
    for index, text in enumerate(("2.5kHz", "2", "6dB")):
        d(f"click {field(index)}")
        d(f"type {text}")
        d("key Return")
    check(d("events") == "none", "the designer's fields are the editor's own: no gesture")
    applied("peak,f=2.5kHz,q=2,gain=6dB")
    # 10 pixels right at scale 1: ten half-decibel steps of the gain's 96 dB in 200 pixels; then two
    # notches down, one dB.
    d(f"drag {field(2)} {10 * k} 0")
    d(f"wheel {field(2)} -2")
    applied("peak,f=2.5kHz,q=2,gain=10dB")

    kept = values(d)
    for index, text in ((0, "1 parsec"), (1, "0")):  # the reader refuses the one; the designer the other
        d(f"click {field(index)}")
        d(f"type {text}")
        d("key Return")
        d("key Escape")
    before = e.shot()
    check(design() == "none" and values(d) == kept, "a refused design sets nothing")
    check(not np.array_equal(before[said], e.shot()[said]), "a refused design says why")
    d("close")


def subprocess_safe(d, line):
    d.process.stdin.write(line + "\n")
    d.process.stdin.flush()
    answer = d.process.stdout.readline().strip()
    return None if answer.startswith("error") else answer


def headless(program, display):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    out = subprocess.run([program], capture_output=True, text=True, env=env, timeout=60)
    check(out.returncode == 0 and out.stdout.strip() == "none sound",
          f"with no display: no editor, and the machine still plays ({out.stdout.strip()!r}, {out.returncode})")
    needed = subprocess.run(["readelf", "-d", program], capture_output=True, text=True).stdout
    check("libX11" not in needed, "the program that holds the editor does not link libX11")
    # A display there, but no X library: libX11's file hidden in a mount namespace of the test's own.
    libraries = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout.split("\n")
    paths = {os.path.realpath(line.split("=>")[-1].strip()) for line in libraries if "libX11.so.6 " in line}
    hide = " && ".join(f"mount --bind /dev/null {p}" for p in sorted(paths))
    if not paths or subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode != 0:
        print("note: no mount namespace here; the run without an X library is left out", file=sys.stderr)
        return
    out = subprocess.run(["unshare", "-rm", "sh", "-c", f'{hide} && exec "$0"', program], capture_output=True,
                         text=True, env=dict(env, DISPLAY=display), timeout=60)
    check(out.returncode == 0 and out.stdout.strip() == "none sound",
          f"with a display but no libX11: no editor, and the machine still plays ({out.stdout.strip()!r}, {out.stderr.strip()!r})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["all", "life"])
    parser.add_argument("--driver", required=True)
    parser.add_argument("--headless")
    parser.add_argument("--runner")
    parser.add_argument("--skin", required=True)
    parser.add_argument("--xvfb", required=True)
    parser.add_argument("--yorl-host", help="yorl-host, to hold the machine's designer to its --design")
    parser.add_argument("--plugin", help="the machine's plug-in, for --yorl-host")
    args = parser.parse_args()
    server = Xvfb(args.xvfb)
    try:
        if args.headless:
            headless(args.headless, server.display)
        with tempfile.TemporaryDirectory(prefix="yorl-editor-") as folder:
            d = Driver(args.driver, server.display, args.runner)
            if args.mode == "all":
                face_pixels(d, args.skin, folder)
                # Under wine the cursor's own moves come late among the test's: drags are X11's.
                about = controls(d, folder, drags=not args.runner)
                check(about == (d("about") == "yes"), "the About button shows the machine's About text")
                if args.yorl_host:
                    designer(d, folder, args.yorl_host, args.plugin)
            d("cycle 100")
            Editor(d, 3, folder)
            d("level 0.5")
            d("idle 3")  # destroyed by the driver's end with the editor still open
            check(d.close() == 0, "the driver ends cleanly (no leak under the sanitizers)")
    finally:
        server.close()
    if failures:
        print(f"{len(failures)} failed", file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
