#!/usr/bin/python3
"""A VST3 edition's editor through its IPlugView, in our VST3 view host (vst3_view_host.cpp) under an
Xvfb of its own: first the editor's own checks (tests/editor/editor_test.py, with the view host as
their driver), then what only VST3 has: the content scale and the frame's resizeView, the edits at
the host's component handler fed back to the processor and rendered bit for bit as yorl-host
renders the values reached, and the life cases (two views at once, a view removed while blocks
play on another thread, the effect released with its view still attached, a host with no run loop).

  vst3_view_test.py all|life|threads --host EXE --module PATH --skin DIR --xvfb XVFB
                    [--yorl-host EXE --native PATH] [--runner WINE]

With --runner the host is a Windows program under wine on the Xvfb display. --yorl-host and
--native (the machine's native plug-in) give the About command and the reference renders.
"""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "editor"))
import editor_test  # noqa: E402  (its Xvfb, its driver and its checks)
from editor_test import check  # noqa: E402

RATE = 44100


def windows_path(path, runner):
    return "Z:" + str(path).replace("/", "\\") if runner else str(path)


def has_about(args):
    if not args.yorl_host:
        return "no"
    info = subprocess.run([args.yorl_host, "info", args.native], capture_output=True, text=True, timeout=60).stdout
    return "yes" if re.search(r"^\s*commands\s+\d", info, re.M) else "no"


def gestures(events):
    """The edits as (id, [raws]) gestures; None when they are not begin, performs, end in turn."""
    out, open_id = [], None
    for event in events.split(","):
        kind, *rest = event.split()
        if kind == "begin" and open_id is None:
            open_id = rest[0]
            out.append((open_id, []))
        elif kind == "perform" and rest[0] == open_id:
            out[-1][1].append(int(rest[1]))
        elif kind == "end" and rest[0] == open_id:
            open_id = None
        else:
            return None
    return out if open_id is None else None


def scales(d):
    width, height = (int(v) for v in d("open 1").split()[1:])
    for factor, k, resized in (("2", 2, True), ("2.4", 2, False), ("0.3", 1, True), ("7", 3, True), ("nan", 1, True)):
        wanted = f"size {width * k} {height * k}" + (f" resized {width * k} {height * k}" if resized else " none")
        check(d(f"scale {factor}") == wanted, f"content scale {factor}: the view {wanted}")
    d("close")


def edits_render(d, args, folder):
    rng = np.random.default_rng(44)
    samples = (rng.standard_normal(RATE // 2) * 0.25).astype(np.float32)
    samples[0] = 1.0
    raw_in, wav_in = os.path.join(folder, "in.f32"), os.path.join(folder, "in.wav")
    samples.tofile(raw_in)
    wavfile.write(wav_in, RATE, samples)
    e = editor_test.Editor(d, 1, folder)
    before = [int(v) for v in d("values").split()]
    d(f"wheel {e.at(*e.box(0))} -3")
    if not args.runner:  # under wine the cursor's own moves come late among the test's: drags are X11's
        x, y = e.box(len(before) - 1)
        d(f"drag {e.at(x, y)} -25 0")
    events = d("events")
    made = gestures(events)
    check(made is not None and len(made) >= 3 and all(raws for _, raws in made),
          f"each edit at the component handler is begin, performs, end, in order: {events}")
    reached = [int(v) for v in d("values").split()]
    check(reached != before, f"the edits moved the controller's values ({before} to {reached})")
    last = {int(index): raws[-1] for index, raws in made or []}
    check(all(reached[index] == raw for index, raw in last.items()),
          f"the controller holds each parameter's last perform ({last}, {reached})")
    raw_out = os.path.join(folder, "out.f32")
    d(f"render {windows_path(raw_in, args.runner)} {windows_path(raw_out, args.runner)}")
    played = np.fromfile(raw_out, dtype=np.float32)
    if args.yorl_host:
        reference = os.path.join(folder, "reference.wav")
        sets = [a for name, raw in zip(d("names").split(";"), reached) for a in ("--set", f"{name}=#{raw}")]
        subprocess.run([args.yorl_host, "render", args.native, wav_in, reference, "--encoding", "float", "--quiet",
                        *sets], check=True, capture_output=True, timeout=300)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", wavfile.WavFileWarning)
            expected = wavfile.read(reference)[1]
        check(played.shape == expected.shape and np.array_equal(played.view(np.uint32), expected.view(np.uint32)),
              f"the sound after the edits is yorl-host render's at {reached}, bit for bit")
    d("close")


def life(d):
    d("open 2")
    d("second open")
    d(f"wheel {2 * editor_test.BOX_X + 10} {2 * editor_test.ROW_TOP + 8} 1")
    d("second close")
    check(d("idle 3").isdigit(), "the first view lives on after the second is released")
    d("process on")
    d("idle 5")
    d("close")  # removed and released while blocks play on another thread
    d("open 1")
    d("idle 3")
    d("process off")
    d("level 0.5")
    d("release effect")  # the host lets go of the effect; the view still attached
    check(d("idle 5").isdigit(), "the view lives on after the host released the effect")
    d("close")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["all", "life", "threads"])
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--skin", required=True)
    parser.add_argument("--xvfb", required=True)
    parser.add_argument("--yorl-host")
    parser.add_argument("--native")
    parser.add_argument("--runner")
    args = parser.parse_args()
    os.environ["YORL_VST3_VIEW_MODULE"] = windows_path(args.module, args.runner)
    os.environ["YORL_VST3_VIEW_ABOUT"] = has_about(args)

    if args.mode == "threads":
        # For ThreadSanitizer (tests/clap/tsan.sh): the life cases alone, views removed while blocks
        # play on another thread among them.
        server = editor_test.Xvfb(args.xvfb)
        try:
            d = editor_test.Driver(args.host, server.display)
            life(d)
            check(d.close() == 0, "the host ends cleanly")
        finally:
            server.close()
        return finish()

    # The editor's own checks, with this host as their driver.
    run = subprocess.run([sys.executable, editor_test.__file__, args.mode, "--driver", args.host, "--skin", args.skin,
                          "--xvfb", args.xvfb] + (["--runner", args.runner] if args.runner else []), timeout=1200)
    check(run.returncode == 0, "the editor's checks through the VST3 view")

    server = editor_test.Xvfb(args.xvfb)
    try:
        with tempfile.TemporaryDirectory(prefix="yorl-vst3-view-") as folder:
            d = editor_test.Driver(args.host, server.display, args.runner)
            if args.mode == "all":
                scales(d)
                edits_render(d, args, folder)
            life(d)
            check(d.close() == 0, "the host ends cleanly (no leak under the sanitizers)")
            if not args.runner:
                os.environ["YORL_VST3_VIEW_RUN_LOOP"] = "none"
                try:
                    d = editor_test.Driver(args.host, server.display)
                    for line in ("open 1", f"wheel {editor_test.BOX_X + 10} {editor_test.ROW_TOP + 8} -1", "close",
                                 "cycle 10"):
                        d(line)
                    check(d.close() == 0, "a host with no run loop: views come and go, the host ends cleanly")
                finally:
                    del os.environ["YORL_VST3_VIEW_RUN_LOOP"]
    finally:
        server.close()
    return finish()


def finish():
    if editor_test.failures:
        print(f"{len(editor_test.failures)} failed", file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
