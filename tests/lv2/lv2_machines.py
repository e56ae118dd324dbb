"""The LV2 editions of every machine in the build's list, as the tests that run them in hosts see
them: URI, native twin, control ports in parameter order, presets, and settings at the edges of
the ranges. Read from the list ($YORL_MACHINE_LIST, the build's machines.tsv), from each bundle's
generated Turtle in $YORL_LV2_DIST_DIR (through sordi) and, where a machine's folder has it, from
its tests/edge_settings.txt (raw values in parameter order, one setting a line, chosen for the
edges of its arithmetic); no machine is named here."""

import os
import pathlib
import re
import subprocess

LV2 = "http://lv2plug.in/ns/lv2core#"
PSET = "http://lv2plug.in/ns/ext/presets#"
RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
RDFS_LABEL = "http://www.w3.org/2000/01/rdf-schema#label"
DOAP_NAME = "http://usefulinc.com/ns/doap#name"


ROOT = pathlib.Path(__file__).resolve().parents[2]


class Machine:
    def __init__(self, bundle, uri, twin, name, ports, presets, chosen):
        self.bundle, self.uri, self.twin, self.name = bundle, uri, twin, name
        self.ports = ports        # (symbol, name, minimum, maximum, default), in parameter order
        self.presets = presets    # name: raw values, as in the machine's table of named settings
        # The machine's own choice, for the edges of its arithmetic; else every value at the bottom of
        # its range, and every value one above its middle.
        low, high = [port[2] for port in ports], [port[3] for port in ports]
        self.settings = chosen or [low, [(a + b) // 2 + 1 for a, b in zip(low, high)]]


TRIPLE = re.compile(r'^(\S+) <([^>]*)> (.*) \.$')


def triples(path):
    """The file's statements as (subject, predicate, object): IRIs bare, literals their text."""
    path = path.resolve()
    out = subprocess.run(["sordi", "-o", "ntriples", str(path), path.as_uri()], capture_output=True,
                         text=True, check=True).stdout
    statements = []
    for line in out.splitlines():
        match = TRIPLE.match(line)
        if not match:
            continue
        subject, predicate, obj = match.groups()
        if obj.startswith("<"):
            obj = obj[1:-1]
        elif obj.startswith('"'):
            obj = obj[1:obj.rindex('"')]
        statements.append((subject.strip("<>"), predicate, obj))
    return statements


def objects(statements, subject, predicate):
    return [o for s, p, o in statements if s == subject and p == predicate]


def machine_of(bundle_dir, bundle, twin, folder):
    manifest = triples(bundle_dir / "manifest.ttl")
    uri = next(s for s, p, o in manifest if p == RDF_TYPE and o == LV2 + "Plugin")
    described = triples(bundle_dir / f"{bundle}.ttl")
    ports = []
    for port in objects(described, uri, LV2 + "port"):
        if not {LV2 + "ControlPort", LV2 + "InputPort"} <= set(objects(described, port, RDF_TYPE)):
            continue
        value = lambda key: objects(described, port, LV2 + key)[0]
        ports.append((int(value("index")), value("symbol"), value("name"), int(float(value("minimum"))),
                      int(float(value("maximum"))), int(float(value("default")))))
    ports = [port[1:] for port in sorted(ports)]
    symbols = [port[0] for port in ports]
    presets = {}
    stated = triples(bundle_dir / "presets.ttl")
    for preset in [s for s, p, o in stated if p == RDF_TYPE and o == PSET + "Preset"]:
        values = {objects(stated, node, LV2 + "symbol")[0]: int(float(objects(stated, node, PSET + "value")[0]))
                  for node in objects(stated, preset, LV2 + "port")}
        presets[objects(stated, preset, RDFS_LABEL)[0]] = [values[symbol] for symbol in symbols]
    name = objects(described, uri, DOAP_NAME)[0]
    chosen = []
    edges = ROOT / folder / "tests" / "edge_settings.txt"
    if edges.exists():
        for line in edges.read_text().splitlines():
            if line.strip() and not line.startswith("#"):
                chosen.append([int(v) for v in line.split()])
                if len(chosen[-1]) != len(ports):
                    raise ValueError(f"{edges}: {line!r} does not give one value for each of the {len(ports)} ports")
    return Machine(bundle, uri, twin, name, ports, presets, chosen)


def listed_machines():
    listing, lv2_dist = os.environ.get("YORL_MACHINE_LIST"), os.environ.get("YORL_LV2_DIST_DIR")
    if not listing or not lv2_dist:
        return []
    machines = []
    for line in pathlib.Path(listing).read_text().splitlines():
        fields = line.split("\t")
        if fields[0].startswith("#") or fields[3] == "-":
            continue
        bundle = fields[3][:-len(".lv2")]
        machines.append(machine_of(pathlib.Path(lv2_dist) / fields[3], bundle, fields[1], fields[2]))
    return machines


MACHINES = listed_machines()
BY_BUNDLE = {machine.bundle: machine for machine in MACHINES}
