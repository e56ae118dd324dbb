#!/usr/bin/python3
"""The user pages as the Debian package installs them in /usr/share/doc/yorl-machines/: README.md and
the users' pages of docs/, with the installed paths where the pages name the build's, and with
the pictures they show.

usage: installed_docs.py SOURCE_DIR OUT_DIR

The pages are written for a checkout, where everything is under dist/. Here:
- each path of dist/ becomes the path where the package puts the same file (PATHS, in order);
- lines between <!-- checkout --> and <!-- /checkout --> are left out (building, the web page and
  the Windows files, which the package does not hold), and the lines of an <!-- installed ... -->
  comment are put in;
- a link to a page or file that the package does not hold keeps its text and loses its target.
"""

import os
import re
import shutil
import sys

# The users' pages; the developers' (building, testing, performance, architecture) and the web
# edition's, which the package does not hold, stay in the tree.
PAGES = ["README.md"] + ["docs/%s.md" % name for name in (
    "install", "machines", "yorl-host", "daw", "validate", "troubleshooting")]

PATHS = [
    ("LV2_PATH=$PWD/dist/lv2 ", ""),
    ("dist/linux/yorl-host", "yorl-host"),
    ("dist/win32/yorl-bridge.exe", "/usr/lib/yorl-machines/yorl-bridge.exe"),
    ("dist/linux/clap/", "/usr/lib/clap/"),
    ("dist/linux/vst3/", "/usr/lib/vst3/"),
    ("dist/linux/", "/usr/lib/yorl-machines/"),
    ("dist/lv2/", "/usr/lib/lv2/"),
    ("dist/vst3/", "/usr/lib/vst3/"),
    ("dist/clap/", "/usr/lib/clap/"),
]

LINK = re.compile(r"(!?)\[((?:[^\]\[]|\[[^\]]*\])*)\]\(\s*<?([^)\s>]*)>?(\s+\"[^\"]*\")?\s*\)")


def installed_text(text):
    out = []
    skipping = False
    adding = False
    for line in text.split("\n"):
        marker = line.strip()
        if marker == "<!-- checkout -->":
            skipping = True
        elif marker == "<!-- /checkout -->":
            skipping = False
        elif skipping:
            pass
        elif marker == "<!-- installed":
            adding = True
        elif adding and marker == "-->":
            adding = False
        else:
            out.append(line)
    if skipping or adding:
        raise ValueError("a checkout or installed region does not end")
    # A runnable block's marks are for the tree's test.
    text = re.sub(r"(?m)^(\s*(?:```|~~~)\w+) runnable\b.*$", r"\1", "\n".join(out))
    text = re.sub(r"\n{3,}", "\n\n", text)
    for build, installed in PATHS:
        text = text.replace(build, installed)
    return text


def relink(text, page, root, shipped, pictures):
    def replace(m):
        image, label, target, title = m.groups()
        if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
            return m.group(0)
        path, _, fragment = target.partition("#")
        inside = os.path.normpath(os.path.join(os.path.dirname(page), path))
        if inside in shipped:
            return m.group(0)
        if image:
            pictures.add(inside)
            return m.group(0)
        return label

    out = []
    fence = None
    for line in text.split("\n"):
        opening = re.match(r"^\s*(`{3,}|~{3,})", line)
        if opening and (fence is None or opening.group(1)[0] == fence[0]):
            fence = None if fence else opening.group(1)
            out.append(line)
        elif fence:
            out.append(line)
        else:
            for m in re.finditer(r'<img\s[^>]*src="([^":]+)"', line):
                pictures.add(os.path.normpath(os.path.join(os.path.dirname(page), m.group(1))))
            out.append(LINK.sub(replace, line))
    return "\n".join(out)


def main():
    root, out = sys.argv[1:3]
    shipped = {p for p in PAGES if os.path.exists(os.path.join(root, p))}
    pictures = set()
    texts = {}
    for page in sorted(shipped):
        with open(os.path.join(root, page), encoding="utf-8") as source:
            try:
                text = installed_text(source.read())
            except ValueError as error:
                sys.exit(f"installed_docs: {page}: {error}")
        texts[page] = relink(text, page, root, shipped, pictures)
    if os.path.exists(out):
        shutil.rmtree(out)
    for page, text in texts.items():
        os.makedirs(os.path.join(out, os.path.dirname(page)), exist_ok=True)
        with open(os.path.join(out, page), "w", encoding="utf-8") as target:
            target.write(text)
    for picture in sorted(pictures):
        if not os.path.isfile(os.path.join(root, picture)):
            sys.exit(f"installed_docs: a page shows {picture}, which is not in the tree")
        os.makedirs(os.path.join(out, os.path.dirname(picture)), exist_ok=True)
        shutil.copyfile(os.path.join(root, picture), os.path.join(out, picture))


if __name__ == "__main__":
    main()
