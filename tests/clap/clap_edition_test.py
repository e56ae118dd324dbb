#!/usr/bin/python3
"""The CLAP editions against everything else that plays the machines.

  clap_edition_test.py linux --host HOST --clap-dir DIR --native-build BUILD --machines TSV --dist DIST
      the ids and ports as pinned; qtractor's scanner lists each plug-in with its ports; every named
      setting at every block size (and given three ways) bit-identical with `yorl-host render`;
      changes mid-block as the native twin plays them by the rule
  clap_edition_test.py windows --host HOST.exe --clap-dir DIR --native-build BUILD --machines TSV --wine RUNNER
                         --linux-clap-dir DIR
      the same renders through the Windows x64 build under wine, byte-identical with the Linux build's
  clap_edition_test.py target --host HOST --clap-dir DIR --native-build BUILD --machines TSV --emulator RUNNER
                         --linux-clap-dir DIR
      another architecture's build (ARM under qemu-user), driven by its own host: what a DAW sees,
      the same renders and each render's state after it, byte-identical with the native build's
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from scipy.io import wavfile

# libsndfile writes a PEAK chunk, which scipy passes over with a warning.
warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

BLOCKS = [1, 37, 64, 1024, 4096]
RATE = 44100

# What a DAW sees of each plug-in, never to change: id, name, ports, parameters (id, name, min,
# max, default, flags: stepped and automatable), latency.
PINNED = {
    "tavrin": {
        "ids": ["urn:yorl:tavrin", "urn:yorl:tavrin:mono"],
        "names": ["Yorl Tavrin", "Yorl Tavrin (mono)"],
        "features": ["audio-effect,filter,stereo", "audio-effect,filter,mono"],
        "params": [
            "id=0 name=b0 min=0 max=65534 default=49152 flags=33 value=49152 text=1.0001",
            "id=1 name=a1 % 1+a2 min=0 max=65534 default=65534 flags=33 value=65534 text=0.9999",
            "id=2 name=b1 min=0 max=65534 default=32767 flags=33 value=32767 text=0.0000",
            "id=3 name=a2 min=0 max=65534 default=32767 flags=33 value=32767 text=0.0000",
            "id=4 name=b2 min=0 max=65534 default=16384 flags=33 value=16384 text=-0.9999",
        ],
    },
    "sprunde": {
        "ids": ["urn:yorl:sprunde", "urn:yorl:sprunde:mono"],
        "names": ["Yorl Sprunde", "Yorl Sprunde (mono)"],
        "features": ["audio-effect,delay,stereo", "audio-effect,delay,mono"],
        "params": [
            "id=0 name=Delta T min=1 max=65534 default=4096 flags=33 value=4096 text=1.0 ticks 125.0 ms",
            "id=1 name=Attenuation min=0 max=192 default=128 flags=33 value=128 text=50.0% -6.0 dB",
        ],
    },
}

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL " + message, flush=True)


def machines(tsv):
    rows = []
    with open(tsv) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            rows.append({"id": fields[0], "plugin": fields[1], "summary": fields[6]})
    return rows


def facts(build, machine):
    """The machine's record: uri and named settings, from its core test."""
    out = subprocess.run([os.path.join(build, "tests", "clap", "edition_core_test_" + machine), "--facts"],
                         check=True, capture_output=True, text=True).stdout
    record = {"settings": []}
    for line in out.splitlines():
        key, _, rest = line.partition(" ")
        if key == "setting":
            name, *values = rest.split(" ")
            record["settings"].append((name, [int(v) for v in values]))
        else:
            record[key] = rest
    return record


def signal(path, channels, seconds=1.5):
    """An impulse, noise and a loud burst, each channel its own: every coefficient and tap shows."""
    rng = np.random.default_rng(7)
    frames = int(RATE * seconds)
    data = (rng.standard_normal((frames, channels)) * 0.2).astype(np.float32)
    data[0, :] = 1.0
    data[20000:20400, :] *= 4
    data[frames // 2:frames // 2 + 5, 0] = np.float32(-0.75)
    wavfile.write(path, RATE, data if channels > 1 else data[:, 0])


def samples(path):
    rate, data = wavfile.read(path)
    assert data.dtype == np.float32, path
    return data.view(np.uint32)


def same(a, b, what):
    x, y = samples(a), samples(b)
    if x.shape != y.shape:
        check(False, "%s: %s against %s samples" % (what, x.shape, y.shape))
        return
    differ = np.nonzero((x != y).reshape(len(x), -1).any(axis=1))[0]
    check(len(differ) == 0, "%s: %d frames differ, the first at %s" % (what, len(differ), differ[:1]))


def run_batch(command, jobs, folder, name, prefix=""):
    path = os.path.join(folder, name + ".tsv")
    with open(path, "w") as f:
        for job in jobs:
            f.write("\t".join(job) + "\n")
    result = subprocess.run(command + ["batch", prefix + path], capture_output=True, text=True)
    check(result.returncode == 0, "%s: batch failed: %s" % (name, result.stderr.strip()[-500:]))


def value_args(values):
    args = []
    for i, v in enumerate(values):
        args += ["--value", "%d=%d" % (i, v)]
    return args


# Changes of the rule's test: every parameter at sample 1000 (the first one twice, the later wins),
# one at 2049, one at 30001; none falls on a boundary of any block size above but 1.
def changes(setting_values, parameter_count):
    other = setting_values
    args = ["--change", "1000:0=%d" % (other[0] ^ 1)]
    for i in range(parameter_count):
        args += ["--change", "1000:%d=%d" % (i, other[i])]
    args += ["--change", "2049:%d=%d" % (parameter_count - 1, other[-1] // 2),
             "--change", "30001:0=%d" % max(1, other[0] // 3)]
    return args


def renders(host, clap_dir, machine, record, folder, prefix, tag):
    """The jobs of one machine: (job, output, what it must equal)."""
    jobs = []
    clap = prefix + os.path.join(clap_dir, machine["plugin"] + ".clap")
    for channels, plugin_id in ((2, record["uri"]), (1, record["uri"] + ":mono")):
        sound = prefix + os.path.join(folder, "in%d.wav" % channels)
        for name, values in record["settings"]:
            for block in BLOCKS:
                vias = ["flush", "state", "events"] if block == 64 else ["flush"]
                for via in vias:
                    out = "%s-%s-%d-%s-%d-%s.wav" % (machine["id"], name, channels, via, block, tag)
                    jobs.append((["render", clap, plugin_id, sound, prefix + os.path.join(folder, out), "--block",
                                  str(block), "--via", via] + value_args(values),
                                 out, (machine["id"], name, channels)))
        # Changes mid-block, from the first setting to the last.
        first, last = record["settings"][0][1], record["settings"][-1][1]
        for block in BLOCKS[1:]:
            out = "%s-changes-%d-%d-%s.wav" % (machine["id"], channels, block, tag)
            jobs.append((["render", clap, plugin_id, sound, prefix + os.path.join(folder, out), "--block", str(block)] +
                         value_args(first) + changes(last, len(last)), out, (machine["id"], "changes", channels)))
    return jobs


def linux(args, folder):
    rows = machines(args.machines)
    host = [args.host]
    for row in rows:
        record = facts(args.native_build, row["id"])
        clap = os.path.join(args.clap_dir, row["plugin"] + ".clap")

        # What a DAW sees, as pinned.
        info = subprocess.run(host + ["info", clap], check=True, capture_output=True, text=True).stdout
        pinned = PINNED.get(row["id"])
        if pinned is None:
            print("note: %s has no pinned ids yet" % row["id"])
        else:
            lines = info.splitlines()
            check(lines[0] == "plugins 2", "%s: %s" % (row["id"], lines[0]))
            plugin_lines = [l for l in lines if l.startswith("plugin ")]
            for i, line in enumerate(plugin_lines):
                check("id=%s name=%s vendor=Yorl version=1.0.0 features=%s" % (
                    pinned["ids"][i], pinned["names"][i], pinned["features"][i]) in line, "%s: %s" % (row["id"], line))
            params = [l.strip().split(" ", 2)[2] for l in lines if l.strip().startswith("param ")]
            check(params == pinned["params"] * 2, "%s: parameters %s" % (row["id"], params))
            check(info.count("latency 0") == 2, "%s: latency" % row["id"])
            for channels in (2, 1):
                for direction in ("in", "out"):
                    check("port %s 0 id=0 name=%s channels=%d type=%s flags=1 pair=0" % (
                        direction, "In" if direction == "in" else "Out", channels, "stereo" if channels == 2 else "mono")
                          in info, "%s: %s port of %d channels" % (row["id"], direction, channels))
        # The description is the machine's one line of what it does (never its About text), for both plug-ins.
        check(info.count("\ndescription %s\n" % row["summary"]) == 2, "%s: the description is not the summary" % row["id"])

        # qtractor's scanner: name | inputs:outputs | MIDI | parameters.
        scanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan"
        scan = subprocess.run([scanner], input="CLAP:%s\n" % os.path.abspath(clap), capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
        count = len(record["settings"][0][1])
        for name, ports in ((row["plugin"], "2:2"), (row["plugin"] + " (mono)", "1:1")):
            check("CLAP|%s|%s|0:0|%d:0|" % (name, ports, count) in scan, "qtractor's scanner: %s %s in %r" % (name, ports, scan))

    # Renders against yorl-host render (static settings) and the native twin by the rule (changes).
    yorl_host = os.path.join(args.dist, "yorl-host")
    for row in rows:
        record = facts(args.native_build, row["id"])
        native = os.path.join(args.dist, row["plugin"] + ".so")
        jobs = renders(args.host, args.clap_dir, row, record, folder, "", "linux")
        run_batch(host, [j for j, _, _ in jobs], folder, row["id"] + "-clap")
        references = {}
        reference_jobs = []
        for channels in (2, 1):
            sound = os.path.join(folder, "in%d.wav" % channels)
            for name, _ in record["settings"]:
                out = os.path.join(folder, "%s-%s-%d-yorl-host.wav" % (row["id"], name, channels))
                subprocess.run([yorl_host, "render", native, sound, out, "--preset", name], check=True,
                               capture_output=True)
                references[(row["id"], name, channels)] = out
            first, last = record["settings"][0][1], record["settings"][-1][1]
            out = os.path.join(folder, "%s-changes-%d-reference.wav" % (row["id"], channels))
            reference_jobs.append(["reference", native, sound, out] + value_args(first) + changes(last, len(last)))
            references[(row["id"], "changes", channels)] = out
        run_batch(host, reference_jobs, folder, row["id"] + "-reference")
        for job, out, key in jobs:
            same(os.path.join(folder, out), references[key], "%s against %s" % (out, os.path.basename(references[key])))
        # The changes do something: the render with them is not the one without.
        check(not np.array_equal(samples(references[(row["id"], "changes", 2)]),
                                 samples(references[(row["id"], record["settings"][0][0], 2)])),
              "%s: the changes change nothing" % row["id"])
        print("%s: %d renders compared" % (row["id"], len(jobs)), flush=True)


def windows(args, folder):
    rows = machines(args.machines)
    linux_host = [os.path.join(args.native_build, "tests", "clap", "clap-test-host")]
    linux_clap = args.linux_clap_dir
    for row in rows:
        record = facts(args.native_build, row["id"])
        windows_jobs = renders(args.host, args.clap_dir, row, record, folder, "Z:", "windows")
        linux_jobs = renders(None, linux_clap, row, record, folder, "", "linux")
        run_batch([args.wine, args.host], [j for j, _, _ in windows_jobs], folder, row["id"] + "-windows", "Z:")
        run_batch(linux_host, [j for j, _, _ in linux_jobs], folder, row["id"] + "-linux")
        for (_, w, _), (_, l, _) in zip(windows_jobs, linux_jobs):
            same(os.path.join(folder, w), os.path.join(folder, l), "%s against %s" % (w, l))
        print("%s: %d Windows renders compared" % (row["id"], len(windows_jobs)), flush=True)


def target(args, folder):
    rows = machines(args.machines)
    emulator = args.emulator.split(";")  # a CMake list: the program and its options
    native_host = [os.path.join(args.native_build, "tests", "clap", "clap-test-host")]
    for row in rows:
        record = facts(args.native_build, row["id"])
        infos = [subprocess.run(host + ["info", os.path.join(clap_dir, row["plugin"] + ".clap")], check=True,
                                capture_output=True, text=True).stdout
                 for host, clap_dir in ((emulator + [args.host], args.clap_dir), (native_host, args.linux_clap_dir))]
        check(infos[0] == infos[1], "%s: info differs from the native build's:\n%s\n%s" % (row["id"], infos[0], infos[1]))
        both = []
        for clap_dir, tag in ((args.clap_dir, "target"), (args.linux_clap_dir, "linux")):
            jobs = renders(None, clap_dir, row, record, folder, "", tag)
            for job, out, _ in jobs:
                job += ["--state-out", os.path.join(folder, out + ".state")]
            both.append(jobs)
        run_batch(emulator + [args.host], [j for j, _, _ in both[0]], folder, row["id"] + "-target")
        run_batch(native_host, [j for j, _, _ in both[1]], folder, row["id"] + "-linux")
        for (_, t, _), (_, l, _) in zip(*both):
            same(os.path.join(folder, t), os.path.join(folder, l), "%s against %s" % (t, l))
            with open(os.path.join(folder, t + ".state"), "rb") as a, open(os.path.join(folder, l + ".state"), "rb") as b:
                check(a.read() == b.read(), "%s: the state differs from the native build's" % t)
        print("%s: %d renders and their states compared" % (row["id"], len(both[0])), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["linux", "windows", "target"])
    parser.add_argument("--host", required=True)
    parser.add_argument("--clap-dir", required=True)
    parser.add_argument("--native-build", required=True)
    parser.add_argument("--machines", required=True)
    parser.add_argument("--dist")
    parser.add_argument("--wine")
    parser.add_argument("--linux-clap-dir")
    parser.add_argument("--emulator")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="clap-edition-")
    try:
        for channels in (1, 2):
            signal(os.path.join(folder, "in%d.wav" % channels), channels)
        {"linux": linux, "windows": windows, "target": target}[args.mode](args, folder)
    finally:
        if not failures:
            shutil.rmtree(folder)
        else:
            print("outputs kept in " + folder)
    if failures:
        print("%d failures" % len(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
