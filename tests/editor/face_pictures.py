#!/usr/bin/python3
"""The editors' pictures in docs/ (editor-ID-Kx.png, at scales 1 and 2), drawn by the face itself into
its own pixel buffer (face_picture): `check` compares every pixel of each committed PNG with a fresh
drawing, `write` draws them again.

  face_pictures.py --docs DIR --machine ID PROGRAM design|setting [--machine ...] check|write

A machine with a designer is shown after its designer's first design (the page's lowpass at 1 kHz,
Q 0.707); one without at its second named setting.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

SCALES = (1, 2)


def draw(program, shown, scale, folder):
    path = os.path.join(folder, f"face-{scale}.ppm")
    command = [program, "picture", str(scale), "0" if shown == "design" else "1", path]
    if shown == "design":
        command.append("design")
    subprocess.run(command, check=True, timeout=120)
    return Image.open(path).convert("RGB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--docs", required=True)
    parser.add_argument("--machine", nargs=3, action="append", required=True, metavar=("ID", "PROGRAM", "SHOWN"))
    parser.add_argument("mode", choices=["check", "write"])
    args = parser.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory(prefix="yorl-face-") as folder:
        for machine, program, shown in args.machine:
            for scale in SCALES:
                picture = draw(program, shown, scale, folder)
                path = os.path.join(args.docs, f"editor-{machine}-{scale}x.png")
                if args.mode == "write":
                    picture.save(path, optimize=True)
                    print("wrote", path)
                    continue
                if not os.path.exists(path):
                    print(f"FAIL: {path} is missing; the target editor_pictures draws it", file=sys.stderr)
                    failures += 1
                    continue
                committed = np.asarray(Image.open(path).convert("RGB"))
                fresh = np.asarray(picture)
                if committed.shape != fresh.shape:
                    print(f"FAIL: {path} is {committed.shape[1]}x{committed.shape[0]}, the face "
                          f"{fresh.shape[1]}x{fresh.shape[0]}", file=sys.stderr)
                    failures += 1
                    continue
                differ = np.any(committed != fresh, axis=2)
                if differ.any():
                    ys, xs = np.nonzero(differ)
                    print(f"FAIL: {path}: {differ.sum()} pixels differ from the face's, within x {xs.min()}..{xs.max()}, "
                          f"y {ys.min()}..{ys.max()}; the target editor_pictures draws it again", file=sys.stderr)
                    failures += 1
    if failures:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
