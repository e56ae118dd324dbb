#!/usr/bin/python3
"""Draws the skin pictures of both plug-ins and writes their four resource files.

For each plug-in, machines/<id>/skin/ receives:
  SKIN.bmp        the face, 100 x 50, 8 bits per pixel with its own 256-entry palette
  SKINLED.bmp     the LED, 22 x 18: the face's top-left corner with a flat burst painted over it
  SKINLEDPOS.bin  the LED's position on the face (2 bytes)
  TEXTCOLOR.bin   the text colour (3 bytes)

The pictures come from a seeded generator, so every run writes the same bytes. With --check nothing
is written: the run fails unless the committed files are exactly what it would write.
"""

import argparse
import pathlib
import struct
import sys
from typing import NamedTuple

import numpy as np

SKIN_SIZE = (100, 50)  # width, height
LED_SIZE = (22, 18)

# Areas of the face.
LINE, LIGHT, DARK, PANEL = range(4)
AREA_NAMES = ("outline and lines", "light bevel", "dark bevel", "panel")


class Random:
    """A seeded stream built only on PCG64's raw output and exact arithmetic, so that the bytes do not
    depend on the numpy version's sampling methods or on the platform's libm."""

    def __init__(self, seed):
        self._bits = np.random.PCG64(seed)

    def uniform(self, n):
        raw = np.asarray(self._bits.random_raw(n), dtype=np.uint64)
        return (raw >> np.uint64(11)).astype(np.float64) * 2.0**-53

    def normal(self, n):
        # Sum of twelve uniforms: mean 6, variance 1; close enough to a normal for a texture.
        return self.uniform(12 * n).reshape(n, 12).sum(axis=1) - 6.0

    def below(self, n, high):
        return (self.uniform(n) * high).astype(np.int64)

    def permutation(self, n):
        return np.argsort(self.uniform(n), kind="stable")

    def choice(self, n, weights):
        edges = np.cumsum(np.asarray(weights, dtype=np.float64))
        return np.searchsorted(edges, self.uniform(n) * edges[-1], side="right")


# ---------------------------------------------------------------------------------------------
# The drawing: which area each face pixel belongs to. Both plug-ins share it.

def draw_areas(seed=20240605):
    width, height = SKIN_SIZE
    rng = Random(seed)
    areas = np.full((height, width), PANEL, dtype=np.uint8)
    y, x = np.mgrid[0:height, 0:width]

    # The frame between the outline (2 pixels) and the inner line: each pixel belongs to the nearest
    # edge, distances scaled by the bevel widths (top rows 2-6, left columns 2-7, right columns
    # 88-97, bottom rows 41-47), so that the bevels meet on the mitre diagonals.
    frame = (x >= 2) & (x <= 97) & (y >= 2) & (y <= 47) & ~((x >= 8) & (x <= 87) & (y >= 7) & (y <= 40))
    reach = np.stack([(y - 2 + 0.5) / 5, (x - 2 + 0.5) / 6, (97 - x + 0.5) / 10, (47 - y + 0.5) / 7])
    side = np.argmin(reach, axis=0)  # 0 top, 1 left, 2 right, 3 bottom
    areas[frame] = np.where(side[frame] <= 1, LIGHT, DARK)

    line = np.zeros((height, width), dtype=bool)
    line[:, :2] = line[:, -2:] = line[:2, :] = line[-2:, :] = True
    ring = (x >= 8) & (x <= 87) & (y >= 7) & (y <= 40)
    inside = (x >= 10) & (x <= 85) & (y >= 9) & (y <= 38)
    line |= ring & ~inside

    # Mitre lines from each outer corner to the matching inner corner.
    for (x0, y0), (x1, y1) in (((2, 2), (7, 6)), ((97, 2), (88, 6)), ((2, 47), (7, 41)), ((97, 47), (88, 41))):
        steps = max(abs(x1 - x0), abs(y1 - y0))
        for i in range(steps + 1):
            line[round(y0 + (y1 - y0) * i / steps), round(x0 + (x1 - x0) * i / steps)] = True

    # Ragged edges: pixels next to the outline and on both sides of the inner line join the line.
    rim = np.zeros((height, width), dtype=bool)
    rim[:, 2] = rim[:, 97] = rim[2, :] = rim[47, :] = True
    rim |= ((x == 7) | (x == 10) | (x == 85) | (x == 88)) & (y >= 6) & (y <= 41)
    rim |= ((y == 6) | (y == 9) | (y == 38) | (y == 41)) & (x >= 7) & (x <= 88)
    rim &= ~line
    line |= rim & (rng.uniform(width * height).reshape(height, width) < 0.3)

    areas[line] = LINE
    return areas


# The LED bursts, painted over the face's top-left corner: from the panel's corner a diagonal stroke
# to the outer corner, a short arm upwards, an arm along rows 5-6, an arm down columns 8-9 and two
# spurs. The two plug-ins' bursts share most of their pixels.
TAVRIN_BURST = """
##....................
###...................
.###.....##...........
..###.....##..........
...###....##..........
....###...###########.
.....###..##########..
......#######.........
.......######.........
........####..........
........####..........
.......####.##........
......#.####.##.......
.....#..###...##......
.....#..##......#.....
....#...##.......#....
...#....##............
..#.....##............
"""

SPRUNDE_BURST = """
###...................
.###..................
..###......##.........
...###....####........
....###...####........
.....###..##########..
......###.###########.
.......######.........
........####..........
........####..........
........####..........
......####..#.........
.....#####..##........
....##.###...##.......
...#...###....#.......
..#....###.....#......
.......###......#.....
........##............
"""


def parse_burst(text):
    rows = text.strip().splitlines()
    mask = np.array([[c == "#" for c in row] for row in rows], dtype=bool)
    assert mask.shape == (LED_SIZE[1], LED_SIZE[0])
    return mask


# ---------------------------------------------------------------------------------------------
# Colours.

class Area(NamedTuple):
    """How one area of the face is coloured."""
    average: tuple  # its average colour (red, green, blue)
    deviation: tuple  # the noise's standard deviation in each channel
    colours: int  # distinct colours of the area on the face
    in_corner: int  # of which the LED's corner (outside the burst) shows this many
    weight: float = 1.0  # how often the average colour itself is picked, against 1 for each other


class Accent(NamedTuple):
    """A few colours of another hue mixed into an area, taking the place of some of its colours."""
    centre: tuple
    deviation: tuple
    colours: int
    weight: float  # how often each is picked, against 1 for the area's own colours


class Look(NamedTuple):
    """One plug-in's colouring of the drawing."""
    name: str  # its machine's id: the pictures go to machines/<id>/skin/
    seed: int
    burst: str  # the LED's burst, '#' for its pixels
    burst_colour: tuple
    areas: dict  # LINE, LIGHT, DARK, PANEL -> Area
    spare: int  # palette colours that neither picture uses
    led_palette_own: bool  # the LED's palette is its own shuffle of the face's colours
    accents: dict = {}  # area -> Accent


LOOKS = (
    Look("tavrin", 101, TAVRIN_BURST, (233, 152, 71),
         {LINE: Area((7, 4, 1), (4, 3, 1), colours=8, in_corner=6),
          LIGHT: Area((246, 217, 182), (5, 12, 14), colours=12, in_corner=10),
          DARK: Area((223, 140, 40), (14, 18, 16), colours=12, in_corner=0),
          PANEL: Area((238, 183, 117), (9, 16, 18), colours=16, in_corner=11)},
         spare=55, led_palette_own=True),
    Look("sprunde", 105, SPRUNDE_BURST, (255, 247, 174),
         {LINE: Area((0, 0, 0), (0.7, 0.7, 0.7), colours=16, in_corner=8, weight=60.0),
          LIGHT: Area((193, 194, 246), (16, 16, 5), colours=60, in_corner=54),
          DARK: Area((108, 23, 239), (18, 12, 9), colours=70, in_corner=0),
          PANEL: Area((125, 119, 246), (18, 17, 5), colours=95, in_corner=50)},
         spare=14, led_palette_own=False,
         accents={PANEL: Accent((70, 205, 240), (10, 10, 5), colours=4, weight=0.02)}),
)


def clip_round(values):
    return np.clip(np.rint(values), 0, 255).astype(np.int64)


def paint(look, areas):
    """The face and LED as RGB arrays, and the distinct colours the palette holds besides them."""
    rng = Random(look.seed)
    burst = parse_burst(look.burst)
    width, height = SKIN_SIZE
    led_w, led_h = LED_SIZE
    taken = {tuple(look.burst_colour)}
    face = np.zeros((height, width, 3), dtype=np.int64)

    def fresh_colours(centre, deviation, count):
        found = []
        while len(found) < count:
            colour = np.asarray(centre, dtype=np.float64) + np.asarray(deviation) * rng.normal(3)
            key = tuple(clip_round(colour))
            if key not in taken:
                taken.add(key)
                found.append(colour)
        return found

    # The LED's corner outside the burst, where only some of an area's colours may appear.
    corner = np.zeros((height, width), dtype=bool)
    corner[:led_h, :led_w] = ~burst

    for area, setting in look.areas.items():
        average, count, in_corner = setting.average, setting.colours, setting.in_corner
        taken.add(tuple(average))
        raw = [np.asarray(average, dtype=np.float64)] + fresh_colours(average, setting.deviation, count - 1)
        weights = [setting.weight] + [1.0] * (count - 1)
        if area in look.accents:
            accent = look.accents[area]
            raw[-accent.colours:] = fresh_colours(accent.centre, accent.deviation, accent.colours)
            weights[-accent.colours:] = [accent.weight] * accent.colours
        raw = np.array(raw)

        # Each pixel picks one of the area's colours; the corner picks only from the first
        # `in_corner` of them. Every colour is placed at least once where it may appear.
        choice = np.zeros((height, width), dtype=np.int64)
        zones = ((corner, in_corner, range(in_corner)), (~corner, count, range(in_corner, count)))
        for where, allowed, must in zones:
            pixels = np.flatnonzero((areas == area) & where)
            if allowed == 0 or pixels.size == 0:
                continue
            picks = rng.choice(pixels.size, weights[:allowed])
            assert pixels.size >= len(must), (look.name, AREA_NAMES[area])
            picks[rng.permutation(pixels.size)[:len(must)]] = np.array(must, dtype=np.int64)
            choice.flat[pixels] = picks

        # Shift the area's colours together until their average over the area's pixels is the
        # area's colour (to within rounding); clipping at 0 and 255 is what makes this iterative.
        members = areas == area
        uses = np.bincount(choice[members], minlength=count)
        offset = np.zeros(3)
        for _ in range(100):
            colours = clip_round(raw + offset)
            mean = (uses @ colours) / uses.sum()
            if np.all(np.abs(mean - average) < 0.5):
                break
            offset += np.asarray(average) - mean
        else:
            raise AssertionError(f"{look.name}: cannot reach the average of the {AREA_NAMES[area]}")
        face[members] = colours[choice[members]]
        taken.update(tuple(int(v) for v in c) for c in colours)

    spare = []
    while len(spare) < look.spare:
        area = LIGHT + int(rng.below(1, 3)[0])
        spare += [clip_round(c) for c in fresh_colours(look.areas[area].average, look.areas[area].deviation, 1)]

    led = face[:led_h, :led_w].copy()
    led[burst] = look.burst_colour
    return face, led, spare


def distinct(pixels):
    return {tuple(int(v) for v in p) for p in pixels.reshape(-1, 3)}


def build_palette(rng, colours, entries=256):
    """All `colours` once, then repeats of them up to `entries`, in a shuffled order."""
    colours = sorted(colours)
    extra = [colours[i] for i in rng.below(entries - len(colours), len(colours))]
    listed = colours + extra
    return [listed[i] for i in rng.permutation(entries)]


# ---------------------------------------------------------------------------------------------
# Files.

def bmp_file(pixels, palette, padding):
    """An 8-bit BMP file: file header, information header, palette, rows bottom first."""
    height, width, _ = pixels.shape
    stride = (width + 3) // 4 * 4
    index = {}
    for i, colour in enumerate(palette):
        index.setdefault(colour, i)
    rows = []
    for r, row in enumerate(pixels[::-1]):
        data = bytes(index[tuple(int(v) for v in p)] for p in row)
        rows.append(data + bytes(padding[r]))
    image = b"".join(rows)
    assert len(image) == stride * height
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(image), 0, 0, 0, 0)
    offset = 14 + len(info) + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return header + info + table + image


def skin_files(look, areas):
    rng = Random(look.seed + 1)
    face, led, spare = paint(look, areas)
    face_colours = distinct(face)
    colours = face_colours | {tuple(look.burst_colour)} | {tuple(int(v) for v in c) for c in spare}
    # A colour that lands on another after the averages are met would change the counts.
    assert len(face_colours) == sum(area.colours for area in look.areas.values())
    assert len(distinct(led)) == 1 + sum(area.in_corner for area in look.areas.values())
    assert len(colours) == len(face_colours) + 1 + look.spare
    face_palette = build_palette(rng, colours)
    led_palette = build_palette(rng, colours) if look.led_palette_own else face_palette

    led_w, led_h = LED_SIZE
    pad = (led_w + 3) // 4 * 4 - led_w
    led_padding = rng.below(led_h * pad, 256).reshape(led_h, pad)
    assert led_padding.any()

    return {
        f"machines/{look.name}/skin/SKIN.bmp": bmp_file(face, face_palette, [b""] * face.shape[0]),
        f"machines/{look.name}/skin/SKINLED.bmp": bmp_file(led, led_palette, led_padding.tolist()),
        f"machines/{look.name}/skin/SKINLEDPOS.bin": bytes((0, 0)),
        f"machines/{look.name}/skin/TEXTCOLOR.bin": bytes((255, 255, 255)),
    }


def all_files():
    areas = draw_areas()
    files = {}
    for look in LOOKS:
        files.update(skin_files(look, areas))
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="write nothing; fail unless the committed files are what would be written")
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parents[2],
                        help="the source tree (default: the one this script is in)")
    args = parser.parse_args()

    files = all_files()
    if args.check:
        stale = [name for name, data in files.items()
                 if not (args.root / name).is_file() or (args.root / name).read_bytes() != data]
        for name in stale:
            print(f"{args.root / name}: differs from what generate.py writes", file=sys.stderr)
        return 1 if stale else 0
    for name, data in files.items():
        path = args.root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
