#!/usr/bin/python3
"""Instructions per sample of each machine, counted by qemu-user as it runs the compiled code:
yorl-host renders a mono file of N and of 2N samples through the plug-in at a named setting, qemu
logs every translated block inside the plug-in's library (-d in_asm,exec,nochain -dfilter over the
range that the loader reports) and each block's instructions are added up every time it runs;
the difference of the two runs, over N, is the cost of one sample in the steady state, without the
set-up. Timings under qemu mean nothing; the instructions that the machine executes are the
compiled code's own, whatever runs them.

    bench/instruction_counts.py [--samples N] [--targets linux linux-aarch64 linux-armhf] [--cpu max]

Each target's yorl-host and plug-ins come from dist/TARGET; x86-64 runs under qemu-x86_64 too, so
that one tool counts every architecture (--cpu max gives it AVX, which the echo then takes; the
default CPU model has SSE2 alone). Prints one line per machine, setting and target, and the
functions that took the instructions.
"""

import argparse
import collections
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
QEMU = {"linux": "qemu-x86_64-static", "linux-aarch64": "qemu-aarch64-static", "linux-armhf": "qemu-arm-static"}
NM = {"linux": "nm", "linux-aarch64": "aarch64-linux-gnu-nm", "linux-armhf": "arm-linux-gnueabihf-nm"}
CASES = [("Yorl Tavrin", "defaults"), ("Yorl Tavrin", "low-pass"), ("Yorl Sprunde", "defaults"),
         ("Yorl Sprunde", "slow")]


def library_range(command, library, env):
    """The plug-in's load address and size, as the loader reports them (LD_DEBUG=files)."""
    out = subprocess.run(command, env=dict(env, LD_DEBUG="files"), capture_output=True, text=True).stderr
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if f"file={library} [0];  generating link map" in line:
            m = re.search(r"base: (0x[0-9a-f]+)\s+size: (0x[0-9a-f]+)", lines[i + 1])
            return int(m.group(1), 16), int(m.group(2), 16)
    sys.exit(f"the loader did not report {library}")


def count(command, base, size, env, log):
    """Instructions executed inside [base, base + size), by the block that holds them."""
    subprocess.run(command[:1] + ["-d", "in_asm,exec,nochain", "-dfilter", f"0x{base:x}+0x{size:x}", "-D", log]
                   + command[1:], env=env, check=True, capture_output=True)
    blocks, executed = {}, collections.Counter()
    current = None
    with open(log, errors="replace") as f:
        for line in f:
            if line.startswith("Trace "):
                pc = int(line.split("[", 1)[1].split("/")[1], 16)
                executed[pc] += 1
            elif line.startswith("IN:"):
                current = None
            elif line.startswith("0x"):
                address = int(line.split(":", 1)[0], 16)
                if current is None:
                    current = address
                    blocks[current] = 0
                blocks[current] += 1
            elif not line.strip():
                current = None
    os.unlink(log)
    return {pc: n * blocks.get(pc, 0) for pc, n in executed.items()}


def symbols(nm, library, base):
    out = subprocess.run([nm, "-C", "--defined-only", "-n", str(library)], capture_output=True, text=True).stdout
    table = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwW":
            table.append((base + (int(parts[0], 16) & ~1), parts[2]))
    return table


def function_of(table, pc):
    name = "?"
    for address, symbol in table:
        if address > pc:
            break
        name = symbol
    return name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", type=int, default=44100)
    parser.add_argument("--targets", nargs="+", default=list(QEMU))
    parser.add_argument("--cpu", help="qemu-x86_64's CPU model, max for AVX")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="yorl-instructions-")
    rng = np.random.default_rng(3)
    for n in (args.samples, 2 * args.samples):
        wavfile.write(f"{work}/in{n}.wav", 44100, (rng.standard_normal(n) * 0.2).astype(np.float32))
    env = dict(os.environ)
    for plugin, setting in CASES:
        for target in args.targets:
            dist = ROOT / "dist" / target
            library = dist / f"{plugin}.so"
            qemu = [QEMU[target]] + (["-cpu", args.cpu] if args.cpu and target == "linux" else []) + ["-L", "/"]
            def render(n):
                return qemu + [str(dist / "yorl-host"), "render", str(library), f"{work}/in{n}.wav", f"{work}/out.wav",
                               "--preset", setting, "--encoding", "float", "-q"]
            base, size = library_range(render(args.samples), library, env)
            runs = [count(render(n), base, size, env, f"{work}/log") for n in (args.samples, 2 * args.samples)]
            table = symbols(NM[target], library, base)
            by_function = collections.Counter()
            for sign, run in ((-1, runs[0]), (1, runs[1])):
                for pc, n in run.items():
                    by_function[function_of(table, pc)] += sign * n
            total = sum(by_function.values())
            top = ", ".join(f"{name} {n / args.samples:.1f}" for name, n in by_function.most_common(3) if n > 0)
            print(f"{plugin}\t{setting}\t{target}{'/' + args.cpu if args.cpu and target == 'linux' else ''}\t"
                  f"{total / args.samples:.1f} per sample\t({top})", flush=True)


if __name__ == "__main__":
    main()
