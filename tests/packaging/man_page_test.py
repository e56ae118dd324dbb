#!/usr/bin/python3
"""yorl-host's man page: mandoc and groff find nothing to warn about, every command has its section,
and each command's synopsis names the same options as the command's own help.

usage: man_page_test.py MAN_PAGE YORL_HOST
"""

import re
import subprocess
import sys

TIMING = {"--bpm", "--ticks-per-beat", "--tick-samples"}


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def main():
    page, host = sys.argv[1:3]
    failures = []

    lint = run(["mandoc", "-T", "lint", "-W", "warning", page])
    if lint.returncode != 0 or lint.stdout or lint.stderr:
        failures.append("mandoc -T lint:\n" + lint.stdout + lint.stderr)
    groff = run(["groff", "-man", "-ww", "-z", page])
    if groff.returncode != 0 or groff.stderr:
        failures.append("groff -ww -z:\n" + groff.stderr)

    source = open(page, encoding="utf-8").read()
    synopses = {}
    for block in source.split(".SY yorl-host\n")[1:]:
        block = block[: block.index(".YS")]
        first = block.split("\n")[0]
        if not first.startswith(".B ") or first[3:].startswith("\\-"):
            continue
        options = {o.replace("\\-", "-") for o in re.findall(r"(?:\\-){2}[a-z]+(?:\\-[a-z]+)*", block)}
        if "timing" in block:
            options |= TIMING
        synopses[first[3:]] = options

    # What SoX's page has too: a first look before the reference, the environment, the files, the
    # special file name and the exit status.
    for section in ("DESCRIPTION", "SPECIAL FILE NAME", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"):
        if not re.search(r"^\.SH %s$" % section, source, re.MULTILINE):
            failures.append(f"no section {section}")
    description = source[source.find(".SH DESCRIPTION"):source.find(".SH COMMANDS")]
    if ".EX" not in description:
        failures.append("no examples at the top of the description")
    for variable in ("YORL_MACHINES_PATH", "YORL_BRIDGE", "WINEPREFIX"):
        if not re.search(r"^\.B %s$" % variable, source[source.find(".SH ENVIRONMENT"):], re.MULTILINE):
            failures.append(f"ENVIRONMENT lacks {variable}")

    overview = run([host, "--help"]).stdout
    commands = re.findall(r"^  ([a-z]+) ", overview, re.MULTILINE)
    if not commands:
        failures.append("no commands in the overview:\n" + overview)
    for name in commands:
        if not re.search(r"^\.SS %s$" % name, source, re.MULTILINE):
            failures.append(f"no section for {name}")
        helped = set(re.findall(r"--[a-z]+(?:-[a-z]+)*", run([host, "help", name]).stdout))
        if synopses.get(name) != helped:
            failures.append(f"{name}: the man page names {sorted(synopses.get(name, []))}, its help {sorted(helped)}")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"man page: clean, {len(commands)} commands as their help has them")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
