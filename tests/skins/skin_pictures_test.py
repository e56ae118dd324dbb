#!/usr/bin/python3
"""The committed skin pictures against their description: areas and their colours, the LED's burst,
the palettes and the colours the pictures use."""

import pathlib
import struct
import unittest

import numpy as np
from PIL import Image

MACHINES = pathlib.Path(__file__).resolve().parents[2] / "machines"

# Average colours per area, and the LED burst's colour.
LOOKS = {
    "tavrin": {"light": (246, 217, 182), "dark": (223, 140, 40), "panel": (238, 183, 117),
               "line": (7, 4, 1), "burst": (233, 152, 71)},
    "sprunde": {"light": (193, 194, 246), "dark": (108, 23, 239), "panel": (125, 119, 246),
                "line": (0, 0, 0), "burst": (255, 247, 174)},
}
BURST_PIXELS = {"tavrin": 101, "sprunde": 105}
SHARED_BURST_PIXELS = 76
# Distinct colours: in each palette, on the face, on the LED.
COLOUR_COUNTS = {"tavrin": (104, 48, 28), "sprunde": (256, 241, 113)}


def rect(mask, columns, rows):
    mask[rows[0]:rows[1] + 1, columns[0]:columns[1] + 1] = True


def area(name):
    """Pixels well inside one area of the 100 x 50 face, away from its ragged edges and mitres."""
    mask = np.zeros((50, 100), dtype=bool)
    if name == "line":  # the outline
        mask[:2, :] = mask[-2:, :] = mask[:, :2] = mask[:, -2:] = True
    elif name == "light":
        rect(mask, (12, 80), (3, 5))
        rect(mask, (3, 6), (10, 38))
    elif name == "dark":
        rect(mask, (89, 96), (10, 38))
        rect(mask, (12, 80), (42, 46))
    elif name == "panel":
        rect(mask, (11, 84), (10, 37))
    return mask


def read(plugin, picture):
    """The picture as RGB rows (top first, as PIL reads the file) and its raw file bytes."""
    path = MACHINES / plugin / "skin" / f"{picture}.bmp"
    with Image.open(path) as image:
        pixels = np.asarray(image.convert("RGB"), dtype=np.int64)
    return pixels, path.read_bytes()


def palette(data):
    table = np.frombuffer(data[54:54 + 1024], dtype=np.uint8).reshape(256, 4)
    return table


def colours(pixels):
    return {tuple(p) for p in pixels.reshape(-1, 3).tolist()}


class SkinPictures(unittest.TestCase):
    def setUp(self):
        self.face = {p: read(p, "SKIN") for p in LOOKS}
        self.led = {p: read(p, "SKINLED") for p in LOOKS}

    def burst(self, plugin):
        return np.all(self.led[plugin][0] == LOOKS[plugin]["burst"], axis=2)

    def test_outline_is_near_black(self):
        for plugin in LOOKS:
            outline = self.face[plugin][0][area("line")]
            self.assertLessEqual(outline.max(), 24, plugin)

    def test_area_averages_match_with_noise(self):
        for plugin, look in LOOKS.items():
            for name in ("light", "dark", "panel", "line"):
                with self.subTest(plugin=plugin, area=name):
                    pixels = self.face[plugin][0][area(name)]
                    np.testing.assert_allclose(pixels.mean(axis=0), look[name], atol=4)
                    if name != "line":
                        spread = pixels.std(axis=0)
                        self.assertGreater(spread.max(), 4)  # mottled, not flat
                        self.assertLess(spread.max(), 25)

    def test_echo_face_has_a_few_cyan_pixels(self):
        pixels = self.face["sprunde"][0].reshape(-1, 3)
        cyan = (pixels[:, 1] > pixels[:, 0] + 80) & (pixels[:, 2] > 200)
        self.assertTrue(0 < cyan.sum() < 0.02 * len(pixels), cyan.sum())

    def test_burst_pixels_shape_and_shared_pixels(self):
        for plugin in LOOKS:
            with self.subTest(plugin=plugin):
                burst = self.burst(plugin)
                self.assertEqual(burst.sum(), BURST_PIXELS[plugin])
                self.assertTrue(burst[0, 0] and burst[9, 10])  # outer corner, panel's corner
                self.assertTrue(burst[17, 8:10].all())  # the arm down columns 8-9
                self.assertTrue(burst[5:7, 19].all())  # the arm along rows 5-6
                self.assertFalse(burst[:, 21].any() or burst[:3, 14:].any())
        shared = self.burst("tavrin") & self.burst("sprunde")
        self.assertEqual(shared.sum(), SHARED_BURST_PIXELS)

    def test_led_repeats_the_face_corner_outside_the_burst(self):
        for plugin, look in LOOKS.items():
            with self.subTest(plugin=plugin):
                face, led, burst = self.face[plugin][0], self.led[plugin][0], self.burst(plugin)
                self.assertEqual(led.shape, (18, 22, 3))
                np.testing.assert_array_equal(led[~burst], face[:18, :22][~burst])
                self.assertNotIn(look["burst"], colours(face))

    def test_palettes_and_colours_used(self):
        for plugin, (in_palette, on_face, on_led) in COLOUR_COUNTS.items():
            with self.subTest(plugin=plugin):
                for picture, used in ((self.face, on_face), (self.led, on_led)):
                    pixels, data = picture[plugin]
                    table = palette(data)
                    self.assertEqual(len({tuple(e) for e in table[:, :3].tolist()}), in_palette)
                    self.assertFalse(table[:, 3].any())
                    self.assertEqual(len(colours(pixels)), used)

    def test_led_row_padding_is_not_all_zero(self):
        for plugin in LOOKS:
            data = self.led[plugin][1]
            rows = np.frombuffer(data[1078:], dtype=np.uint8).reshape(18, 24)
            self.assertTrue(rows[:, 22:].any(), plugin)


if __name__ == "__main__":
    unittest.main()
