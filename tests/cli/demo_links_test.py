#!/usr/bin/python3
"""The demo page names no file that is missing: every src and href beside index.html exists."""
import html.parser
import pathlib
import sys
import urllib.parse


class Names(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.names = []

    def handle_starttag(self, tag, attrs):
        for key, value in attrs:
            if key in ("src", "href") and value:
                self.names.append((tag, value))


def main():
    folder = pathlib.Path(sys.argv[1])
    parser = Names()
    parser.feed((folder / "index.html").read_text(encoding="utf-8"))
    local = [(tag, urllib.parse.unquote(value)) for tag, value in parser.names
             if not urllib.parse.urlparse(value).scheme and not value.startswith("#")]
    missing = [f"<{tag}> {name}" for tag, name in local if not (folder / name).is_file()]
    for name in missing:
        print(f"index.html names a missing file: {name}")
    audio = sum(1 for tag, _ in local if tag == "audio")
    images = sum(1 for tag, _ in local if tag == "img")
    print(f"index.html names {len(local)} files ({audio} players, {images} plots); {len(missing)} missing")
    # Both inputs dry, then two players and a plot for each setting.
    if audio < 4 or images < 2 or audio != 2 + 2 * images:
        print("index.html lacks the players or plots of its settings")
        return 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
