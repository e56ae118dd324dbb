#!/usr/bin/env python3
"""Runs a command and prints what it took, the whole process tree that it waited for included:
wall and CPU (user plus system) microseconds, on one line: "WALL CPU USER SYSTEM".

    bench/tree_time.py [--output FILE] COMMAND [ARGUMENT...]

The CPU times are the kernel's resource usage of the child and every descendant that was waited
for (wait4), in microseconds; the kernel keeps their sum to the nanosecond, the split between user
and system by its tick. The command's standard output and error go to /dev/null; its exit status
is this program's. With --output the line is written to FILE rather than to the standard output.
"""
import os
import sys
import time


def main(argv):
    output = None
    if len(argv) >= 2 and argv[0] == "--output":
        output, argv = argv[1], argv[2:]
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if argv else 2
    start = time.monotonic_ns()
    pid = os.fork()
    if pid == 0:
        try:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.monotonic_ns() - start) // 1000
    user = round(usage.ru_utime * 1e6)
    system = round(usage.ru_stime * 1e6)
    line = f"{wall} {user + system} {user} {system}\n"
    if output:
        with open(output, "w") as f:
            f.write(line)
    else:
        sys.stdout.write(line)
    return os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else status >> 8


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
