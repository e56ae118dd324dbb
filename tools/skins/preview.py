#!/usr/bin/python3
"""Writes a preview of one plug-in's skin: the face with the LED drawn over it at SKINLEDPOS, enlarged.

usage: preview.py SKIN_FOLDER OUTPUT.png [--scale N]
"""

import argparse
import pathlib

from PIL import Image


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=pathlib.Path, help="a plug-in's skin folder, e.g. machines/tavrin/skin")
    parser.add_argument("output", type=pathlib.Path)
    parser.add_argument("--scale", type=int, default=6)
    args = parser.parse_args()

    face = Image.open(args.folder / "SKIN.bmp").convert("RGB")
    led = Image.open(args.folder / "SKINLED.bmp").convert("RGB")
    x, y = (args.folder / "SKINLEDPOS.bin").read_bytes()
    face.paste(led, (x, y))
    preview = face.resize((face.width * args.scale, face.height * args.scale), Image.Resampling.NEAREST)
    args.output.parent.mkdir(parents=True, exist_ok=True)
    preview.save(args.output, optimize=False)


if __name__ == "__main__":
    main()
