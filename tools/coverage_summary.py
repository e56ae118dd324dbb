"""Line and branch figures per folder from `llvm-cov export`, and the branches never taken.

coverage_summary.py EXPORT.json ROOT MACHINE_FOLDERS FOLDER...

MACHINE_FOLDERS, split by commas, are the folders whose branches never taken are listed.
"""
import json
import sys
from collections import defaultdict

export, root, folders = sys.argv[1], sys.argv[2].rstrip("/") + "/", sys.argv[4:]
machine_folders = sys.argv[3].split(",")
named = [folder + "/" for folder in machine_folders]
machines = named[0] if len(named) == 1 else ", ".join(named[:-1]) + " and " + named[-1]
lines = {f: [0, 0] for f in folders}
branches = defaultdict(lambda: [0, 0])


def place(name):
    """The folder and the path under ROOT of a source file, or None outside the folders."""
    if not name.startswith(root):
        return None
    relative = name[len(root):]
    folder = relative.split("/")[0]
    return (folder, relative) if folder in lines else None


data = json.load(open(export))["data"][0]
for entry in data["files"]:
    if where := place(entry["filename"]):
        lines[where[0]][0] += entry["summary"]["lines"]["covered"]
        lines[where[0]][1] += entry["summary"]["lines"]["count"]
# Branches from each emitted function, template instances one by one, their counts summed by place.
# An instance has no branch where a template argument decides the condition; the file records of
# a template's unemitted pattern would list those with zero counts.
for function in data["functions"]:
    for line, column, _, _, taken, skipped, file_id, *_ in function["branches"]:
        if where := place(function["filenames"][file_id]):
            counts = branches[(*where, line, column)]
            counts[0] += taken
            counts[1] += skipped


def share(covered, count):
    return f"{covered:5d}/{count:<5d} {100.0 * covered / count:6.2f}%" if count else f"{'-':>19}"


print(f"{'folder':<8} {'lines':>19}   {'branch directions':>19}")
never = []
for folder in folders:
    places = sorted((key, counts) for key, counts in branches.items() if key[0] == folder)
    taken = sum((t > 0) + (f > 0) for _, (t, f) in places)
    print(f"{folder + '/':<8} {share(*lines[folder])}   {share(taken, 2 * len(places))}")
    if folder in machine_folders:
        for (_, relative, line, column), (t, f) in places:
            for count, way in ((t, "true"), (f, "false")):
                if count == 0:
                    never.append(f"{relative}:{line}:{column}: never {way}")
print()
if never:
    print(f"branch directions of {machines} never taken:")
    for line in never:
        print("  " + line)
else:
    print(f"every branch of {machines} taken both ways")
