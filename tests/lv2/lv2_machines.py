"""The two LV2 editions as the tests that run them in hosts see them: URI, native twin, control
ports in parameter order, presets and a few further settings at the edges."""


class Machine:
    def __init__(self, bundle, uri, twin, ports, presets, settings):
        self.bundle, self.uri, self.twin = bundle, uri, twin
        self.ports = ports        # (symbol, name, minimum, maximum, default), in parameter order
        self.presets = presets    # name: raw values, as in the machine's table of named settings
        self.settings = settings  # further raw values, chosen here for the edges they reach


TAVRIN = Machine(
    "yorl-tavrin", "urn:yorl:tavrin", "Yorl Tavrin",
    [("b0", "b0", 0, 65534, 49152), ("a1_fraction", "a1 % 1+a2", 0, 65534, 65534),
     ("b1", "b1", 0, 65534, 32767), ("a2", "a2", 0, 65534, 32767), ("b2", "b2", 0, 65534, 16384)],
    {"defaults": [49152, 65534, 32767, 32767, 16384], "low-pass": [32819, 211, 32872, 64616, 32819],
     "band-pass": [34081, 2055, 32767, 60280, 31453]},
    [[65534, 0, 0, 0, 65534], [32768, 65534, 32767, 65534, 32767]])
SPRUNDE = Machine(
    "yorl-sprunde", "urn:yorl:sprunde", "Yorl Sprunde",
    [("delta_t", "Delta T", 1, 65534, 4096), ("attenuation", "Attenuation", 0, 192, 128)],
    {"defaults": [4096, 128], "slap": [2048, 64], "flutter": [1200, 180], "slow": [16384, 192]},
    [[1, 192], [40000, 191], [7, 0]])
MACHINES = [TAVRIN, SPRUNDE]
