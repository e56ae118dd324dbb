#!/usr/bin/python3
"""The Debian package's changelog, made from CHANGELOG.md.

usage: debian_changelog.py CHANGELOG.md OUT PACKAGE "MAINTAINER <ADDRESS>"

CHANGELOG.md holds a section per version, newest first, headed "## VERSION - YYYY-MM-DD"; its
items ("- ", continued on lines indented by two spaces, with items of their own indented by two
more) are the version's entries. Text between the heading and the items, and a section headed
"## Unreleased", stay on the page only. Markdown marks (code spans, emphasis, links) become plain
text, and the entries are wrapped within 80 columns. Each entry is dated midnight UTC of its day.
"""

import datetime
import re
import sys
import textwrap

HEADING = re.compile(r"^## (\S+) - (\d{4}-\d{2}-\d{2})\s*$")


def plain(text):
    text = re.sub(r"!?\[((?:[^\]\[]|\[[^\]]*\])*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"(`+)(.+?)\1", r"\2", text)
    text = re.sub(r"\*\*(.+?)\*\*|(?<!\w)\*(.+?)\*(?!\w)", lambda m: m.group(1) or m.group(2), text)
    return " ".join(text.split())


def sections(lines):
    """[(version, date, [(depth, text)])], newest first."""
    found = []
    current = None
    for number, line in enumerate(lines, 1):
        if line.startswith("## "):
            m = HEADING.match(line)
            if m:
                current = (m.group(1), m.group(2), [])
                found.append(current)
            elif line.strip() == "## Unreleased":
                current = None
            else:
                sys.exit(f"debian_changelog: line {number}: a version's heading is '## VERSION - YYYY-MM-DD'")
            continue
        if current is None:
            continue
        m = re.match(r"^( *)- (.*)$", line)
        if m and len(m.group(1)) % 2 == 0:
            current[2].append([len(m.group(1)) // 2, m.group(2)])
        elif line.strip() and current[2] and line.startswith("  "):
            current[2][-1][1] += " " + line.strip()
        elif line.strip() and current[2]:
            sys.exit(f"debian_changelog: line {number}: text after a version's items")
    return found


def entry(package, maintainer, version, day, items):
    if not re.fullmatch(r"[0-9][A-Za-z0-9.+~]*", version):
        sys.exit(f"debian_changelog: {version} is not a Debian version")
    if not items:
        sys.exit(f"debian_changelog: version {version} lists no changes")
    date = datetime.datetime.strptime(day, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    out = [f"{package} ({version}) unstable; urgency=medium", ""]
    for depth, text in items:
        bullet = "*" if depth == 0 else "-"
        indent = "  " + "  " * depth
        out += textwrap.wrap(plain(text), width=79, initial_indent=f"{indent}{bullet} ",
                             subsequent_indent=indent + "  ", break_on_hyphens=False, break_long_words=False)
    out += ["", f" -- {maintainer}  {date.strftime('%a, %d %b %Y %H:%M:%S %z')}"]
    return "\n".join(out) + "\n"


def main():
    source, out, package, maintainer = sys.argv[1:5]
    with open(source, encoding="utf-8") as f:
        found = sections(f.read().split("\n"))
    if not found:
        sys.exit("debian_changelog: no version in " + source)
    text = "\n".join(entry(package, maintainer, *section) for section in found)
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
