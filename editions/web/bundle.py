#!/usr/bin/env python3
"""Writes the web edition: yorl-machines.js with every machine's module in it (base64), and the page
with that library in it, so that both work from file:// with nothing fetched."""
import argparse
import base64
import json
import os
import pathlib


def skin(folder):
    """A skin's four resources as the plug-in carries them: the two pictures as BMP files (the very
    files its resource script compiles in, whose pixels the browser shows as they are), the LED's
    position (x, y) and the text colour (r, g, b)."""
    position = (folder / "SKINLEDPOS.bin").read_bytes()
    colour = (folder / "TEXTCOLOR.bin").read_bytes()
    if len(position) != 2 or len(colour) != 3:
        raise SystemExit("bundle.py: " + str(folder) + ": SKINLEDPOS takes 2 bytes and TEXTCOLOR 3")
    picture = lambda name: "data:image/bmp;base64," + base64.b64encode((folder / name).read_bytes()).decode("ascii")
    return {"face": picture("SKIN.bmp"), "led": picture("SKINLED.bmp"), "ledPosition": list(position),
            "textColor": list(colour)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library-template", required=True)
    parser.add_argument("--page-template", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--machine", nargs=3, action="append", metavar=("ID", "PLUGIN", "WASM"), required=True)
    parser.add_argument("--skin", nargs=2, action="append", metavar=("ID", "FOLDER"), default=[],
                        help="a machine's skin folder: SKIN.bmp, SKINLED.bmp, SKINLEDPOS.bin, TEXTCOLOR.bin")
    parser.add_argument("--input", nargs=2, action="append", metavar=("NAME", "WAV"), default=[])
    args = parser.parse_args()

    modules = [
        {"id": machine_id, "plugin": plugin, "wasm": base64.b64encode(pathlib.Path(wasm).read_bytes()).decode("ascii")}
        for machine_id, plugin, wasm in args.machine
    ]
    skins = {machine_id: skin(pathlib.Path(folder)) for machine_id, folder in args.skin}
    for module in modules:
        if module["id"] in skins:
            module["skin"] = skins[module["id"]]
    library = pathlib.Path(args.library_template).read_text(encoding="utf-8")
    marker = "/*@MODULES@*/[]"
    if marker not in library:
        raise SystemExit("bundle.py: the library template has no " + marker)
    library = library.replace(marker, json.dumps(modules, indent=1))
    page = pathlib.Path(args.page_template).read_text(encoding="utf-8")
    page_marker = "<!--@LIBRARY@-->"
    if page_marker not in page:
        raise SystemExit("bundle.py: the page template has no " + page_marker)
    page = page.replace(page_marker, '<script src="yorl-machines.js"></script>\n<script src="yorl-inputs.js"></script>')

    inputs = {name: base64.b64encode(pathlib.Path(wav).read_bytes()).decode("ascii") for name, wav in args.input}
    sounds = ("// The page's inputs as WAV files (base64), written by editions/web/bundle.py.\n"
              "var YorlInputs = " + json.dumps(inputs) + ";\n")

    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    for name, text in (("yorl-machines.js", library), ("index.html", page), ("yorl-inputs.js", sounds)):
        temporary = out / (name + ".part")
        temporary.write_text(text, encoding="utf-8")
        os.replace(temporary, out / name)


if __name__ == "__main__":
    main()
