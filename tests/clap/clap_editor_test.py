#!/usr/bin/python3
"""Each CLAP plug-in's gui through our CLAP host's editor mode, under an Xvfb of its own: the editor
tests' checks (tests/editor/editor_test.py: the face's pixels against the skin's files at every
scale, drags, wheels, typing and keys with their gestures, the settings' menu, a change from the host
redrawn) with every gesture read as the CLAP output events the host received; and what is CLAP's
own: the host's factor rounded to a whole scale, the flush asked for while the host does not
process and the blocks carrying the edits while it does, a list that refuses events, a state load
redrawn, the sound after an edit bit-identical with `yorl-host render --set`, and the life cases
(opened and closed 100 times, two instances with guis at once, closed while the host processes,
the plug-in destroyed with its gui open, a host with no timer or descriptor support, no display);
threads: the editor moved while the host processes, for a ThreadSanitizer build (tests/clap/tsan.sh).

  clap_editor_test.py all|life|threads --host HOST --plugin PLUGIN.clap --id ID --skin DIR --xvfb XVFB
                      --facts EXE [--yorl-host EXE --machine MACHINE.so] [--runner WINE]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "editor"))
import editor_test as et  # noqa: E402

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)
check = et.check


class ClapDriver(et.Driver):
    """The CLAP host in editor mode; the named settings and the About text, which CLAP does not
    show a host, from the machine's record."""

    def __init__(self, args, display, *options):
        env = dict(os.environ, DISPLAY=display) if display else {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        self.files = "Z:" if args.runner else ""
        plugin = self.files + args.plugin
        self.process = subprocess.Popen(([args.runner] if args.runner else []) + [args.host, "editor", plugin, args.id, *options],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.facts = facts(args.facts)

    def __call__(self, line):
        if line.startswith("setting "):
            index = int(line.split()[1])
            settings = self.facts["settings"]
            return " ".join(map(str, settings[index][1])) if index < len(settings) else "error: no such setting"
        if line == "about":
            return self.facts["about"]
        return super().__call__(line)


def facts(program):
    record = {"settings": []}
    for line in subprocess.run([program, "--facts"], check=True, capture_output=True, text=True).stdout.splitlines():
        key, _, rest = line.partition(" ")
        if key == "setting":
            name, *values = rest.split(" ")
            record["settings"].append((name, [int(v) for v in values]))
        else:
            record[key] = rest
    return record


plain_subprocess_safe = et.subprocess_safe


def subprocess_safe(d, line):
    answer = d(line) if line.startswith("setting ") else plain_subprocess_safe(d, line)
    return None if answer is None or answer.startswith("error") else answer


def parameter_names(yorl_host, machine):
    """The parameters' names as yorl-host's --set takes them, in order."""
    out = subprocess.run([yorl_host, "info", machine], check=True, capture_output=True, text=True).stdout
    lines = out.splitlines()
    start = next(i for i, l in enumerate(lines) if l.strip().startswith("#  name"))
    names = []
    for line in lines[start + 1:]:
        if not line.strip():
            break
        fields = line.split()
        # "0  Delta T  2 bytes ...": the name runs to the type's count
        end = next(i for i in range(2, len(fields)) if fields[i].isdigit() and fields[i + 1] in ("byte", "bytes"))
        names.append(" ".join(fields[1:end]))
    return names


def clap_own(d, args, folder):
    """What CLAP's gui adds: scales, flushes, the blocks' edits, refusals, a state, the sound."""
    info = [tuple(int(v) for v in p.split()) for p in d("info").split(";")]
    lo, hi, default = info[0]
    width, height = et.Editor(d, 1, folder).size
    for factor, whole in ((1.4, 1), (1.6, 2), (2.6, 3), (1.0, 1), (3.49, 3), (0.5, 1)):
        answer = d(f"scale {factor}")
        check(answer == f"size {width * whole} {height * whole}",
              f"set_scale({factor}) is scale {whole}: {answer}")
    for factor in (0.3, 3.6, 10, -1, "nan", "inf"):
        check(d(f"scale {factor}") == "refused", f"set_scale({factor}) is refused")
    d("scale 1")
    d("close")

    e = et.Editor(d, 1, folder)
    x, y = e.box(0)
    d("events"), d("flushes")
    # Idle host: the edits come by the flush the plug-in asks for, begin, value, end in order.
    start = et.values(d)[0]
    d(f"wheel {e.at(x, y)} -1")
    step = max(1, (hi - lo) // 100) if hi - lo >= 100 else 1
    events = d("events")
    check(events == et.gesture(0, start - step), f"a notch while idle: its gesture as output events ({events})")
    check(int(d("flushes")) >= 1, "the plug-in asked for a flush while the host did not process")
    d("flushes")
    # A list that refuses events: they wait, in order, for the next flush.
    d("refuse 2")
    d(f"wheel {e.at(x, y)} -1")
    events = d("events")
    check(events == et.gesture(0, start - 2 * step), f"events a full list refused come later, in order ({events})")
    # Processing: the blocks carry the edits; no flush is asked for.
    d("flushes")
    d("play")
    d(f"wheel {e.at(x, y)} 1")
    events = d("events")
    check(events == et.gesture(0, start - step), f"a notch while processing: its gesture in the blocks' output ({events})")
    flushes = d("flushes")
    check(flushes == "0", f"no flush asked for while the host processes ({flushes})")
    d("stop")
    d("close")
    # Automation while processing moves the control as a fresh editor shows it.
    e = et.Editor(d, 1, folder)
    d("play")
    d(f"set 0 {lo + (hi - lo) // 3}")
    automated = e.shot()
    d("stop")
    d("close")
    fresh = et.Editor(d, 1, folder)
    check(np.array_equal(fresh.rows(fresh.shot(), 0), fresh.rows(automated, 0)),
          "automation while processing redraws the control as a fresh editor shows it")
    # A state load moves the controls: every row as a fresh editor shows it.
    setting = d("setting 1").split() if len(d.facts["settings"]) > 1 else []
    if setting:
        d("load " + " ".join(f"{i}={v}" for i, v in enumerate(setting)))
        loaded = fresh.shot()
        check(d("values") == " ".join(setting), "the state is loaded")
        d("close")
        again = et.Editor(d, 1, folder)
        check(np.array_equal(again.rows(again.shot(), 0, len(info)), again.rows(loaded, 0, len(info))),
              "a state load redraws every control as a fresh editor shows it")
        d("close")
    else:
        d("close")

    # The sound after an edit: bit-identical with yorl-host render --set at the values reached.
    e = et.Editor(d, 2, folder)
    x, y = e.box(len(info) - 1)
    d(f"wheel {e.at(x, y)} -3")
    d(f"wheel {e.at(*e.box(0))} 2 shift")
    reached = [int(v) for v in d("values").split()]
    check(d("events") != "none", "the edits before the render reached the host")
    d("close")
    signal = os.path.join(folder, "in.wav")
    rng = np.random.default_rng(3)
    data = (rng.standard_normal((30000, 2)) * 0.2).astype(np.float32)
    data[0] = 1.0
    wavfile.write(signal, 44100, data)
    ours, theirs = os.path.join(folder, "clap.wav"), os.path.join(folder, "yorl.wav")
    d(f"render {d.files}{signal} {d.files}{ours}")
    names = parameter_names(args.yorl_host, args.machine)
    sets = [a for n, v in zip(names, reached) for a in ("--set", f"{n}=#{v}")]
    subprocess.run([args.yorl_host, "render", args.machine, signal, theirs, *sets], check=True, capture_output=True)
    a, b = wavfile.read(ours)[1], wavfile.read(theirs)[1]
    check(a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32)),
          f"the render after the edits ({reached}) is yorl-host render's, bit for bit")


def life(d, folder, runner):
    d("cycle 100")
    e = et.Editor(d, 2, folder)
    before = e.shot()
    check(d("twin").startswith("size"), "a second instance's gui opens beside the first")
    if not runner:  # XTest's wheel goes to the twin, on top; the Windows hand's to the first child
        d(f"wheel {e.at(*e.box(0))} 1")
    d("untwin")
    check(np.array_equal(e.shot(), before), "the first gui draws on, the same, once the second's plug-in is destroyed")
    d("play")
    d("close")  # while the host processes
    et.Editor(d, 3, folder)
    d("wheel 10 10 1")
    d("stop")
    d("level 0.5")
    d("idle 3")  # the plug-in destroyed by the host's end with its gui still open


def threads(d, folder):
    """The editor moved while the host processes on another thread, for ThreadSanitizer."""
    d("play")
    for k in (1, 2):
        e = et.Editor(d, k, folder)
        x, y = e.box(0)
        d(f"drag {e.at(x, y)} {20 * k} 0")
        d(f"wheel {e.at(x, y)} 2")
        d(f"set 0 {1 + k}")
        d("idle 5")
        d("close")
    e = et.Editor(d, 1, folder)
    d(f"wheel {e.at(*e.box(0))} 1")
    d("stop")
    d("play")  # ended by the host's end, the gui still open


def no_services(args, display, folder):
    """A host with no timer (and no descriptors): the gui opens, takes input where it can, never crashes."""
    for options in (("--no-timer",), ("--no-timer", "--no-fd")):
        d = ClapDriver(args, display, *options)
        e = et.Editor(d, 1, folder)
        d(f"wheel {e.at(*e.box(0))} 1")
        events = d("events")
        # Input still works through the X connection's descriptor on Linux, and through the window's
        # own timer on Windows; with neither, the gui only draws when the host calls it.
        if args.runner or "--no-fd" not in options:
            check(events.startswith("begin 0,perform 0"), f"with {options}: a notch still makes its gesture ({events})")
        d("close")
        check(d("cycle 6") == "ok", f"with {options}: opened and closed")
        et.Editor(d, 1, folder)
        check(d.close() == 0, f"with {options}: the host ends cleanly")


def headless(args):
    """The sound part where there is no display, and where there is no X library."""
    d = ClapDriver(args, None)
    check(d("headless") == "none" and d("sound") == "sound", "with no display: no gui, and the machine still plays")
    check(d.close() == 0, "with no display: the host ends cleanly")
    # Where a display is but no libX11, the plug-in's dlopen fails and the editor's Create with it,
    # as tests/editor proves for the editor's library (this host links libX11 for its hand, so the
    # plug-in would find that one loaded); here, that the plug-in does not link it.
    needed = subprocess.run(["readelf", "-d", args.plugin], capture_output=True, text=True).stdout
    check("NEEDED" in needed and "libX11" not in needed, "the plug-in does not link libX11")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["all", "life", "threads"])
    for option in ("--host", "--plugin", "--id", "--skin", "--xvfb", "--facts"):
        parser.add_argument(option, required=True)
    parser.add_argument("--yorl-host")  # with --machine: the render's reference, in all
    parser.add_argument("--machine")
    parser.add_argument("--runner")
    args = parser.parse_args()
    et.subprocess_safe = subprocess_safe
    server = et.Xvfb(args.xvfb)
    try:
        with tempfile.TemporaryDirectory(prefix="yorl-clap-editor-") as folder:
            if args.mode == "threads":
                d = ClapDriver(args, server.display)
                threads(d, folder)
                check(d.close() == 0, "the host ends cleanly under ThreadSanitizer")
                raise SystemExit(report())
            if not args.runner:
                headless(args)
            d = ClapDriver(args, server.display)
            if args.mode == "all":
                et.face_pixels(d, args.skin, folder)
                about = et.controls(d, folder, drags=not args.runner)
                check(about == (d("about") == "yes"), "the About button shows the machine's About text")
                clap_own(d, args, folder)
            life(d, folder, args.runner)
            check(d.close() == 0, "the host ends cleanly: timers and descriptors given back, no leak")
            no_services(args, server.display, folder)
    finally:
        server.close()
    return report()


def report():
    if et.failures:
        print(f"{len(et.failures)} failed", file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
