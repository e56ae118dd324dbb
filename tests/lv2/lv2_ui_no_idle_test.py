#!/usr/bin/python3
"""An LV2 UI in a host that offers no idle calls (no timer): it comes up embedded, with its size, at
each scale, takes the host's values and the level, and goes again cleanly, several of them open at
once; the host's UI library and protocol as in lv2_ui_host.cpp.

    lv2_ui_no_idle_test.py LV2_UI_HOST XVFB
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "editor"))
from editor_test import Driver, Xvfb  # noqa: E402


def main():
    host, xvfb = sys.argv[1:3]
    server = Xvfb(xvfb)
    try:
        d = Driver(host, server.display)
        sizes = []
        assert d("noidle") == "ok"
        for scale in (1, 2, 3):
            sizes.append(tuple(int(v) for v in d(f"open {scale}").split()[1:]))
            assert d("set 0 1") == "ok" and d("level 0.5") == "ok"
            assert d("close") == "ok"
        assert sizes[1] == (2 * sizes[0][0], 2 * sizes[0][1]) and sizes[2] == (3 * sizes[0][0], 3 * sizes[0][1]), sizes
        assert d("cycle 12") == "ok"
        d("open 1")
        assert d.close() == 0, "the host ends cleanly with the UI still open"
    finally:
        server.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
