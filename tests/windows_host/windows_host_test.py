#!/usr/bin/python3
"""yorl-host.exe under 32-bit wine against the Linux yorl-host through the bridge: the same bytes
from info and plot, the same report lines from validate, for both DLLs and the faulty fixtures;
paths with accents and spaces; exit codes and the help's width.

    windows_host_test.py --exe yorl-host.exe --linux-host yorl-host --dist DIST_WIN32
                         --fixtures TEST_PLUGIN_DIR --wine WINE_RUNNER --machines machines.tsv

Exits 77 (skipped) when the Linux yorl-host has not been built."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

MACHINES = []  # every machine's plug-in name, from the build's machines.tsv
# Every faulty fixture that validate fails, and the clean ones it passes; those of validate's later
# checks where the build has them. Not here: faulty-hang (its own test), and the fixtures that end
# their own process (faulty-exit, faulty-load-kill), which the bridge's host reports as the bridge
# ending and yorl-host.exe as the check's process ending.
FIXTURES = ["faulty-crash", "faulty-stack", "null-machine", "faulty-long-text", "faulty-allocator", "faulty-texts",
            "null-info", "no-exports", "page-end-texts", "test-gain"]
LATER_FIXTURES = ["faulty-subnormal", "faulty-ftz", "faulty-lock", "faulty-sleep", "faulty-file-write", "faulty-slow",
                  "faulty-apply-crash"]

args = None
# The slow fixture's limit, as the validate tests of the Linux host give it: its block sizes take
# longer than that whatever the machine.
SLOW_LIMIT = "6"


def run(command, cwd=None):
    return subprocess.run(command, capture_output=True, cwd=cwd, timeout=300)


def windows(*arguments, cwd=None):
    result = run([args.wine, args.exe, *arguments], cwd=cwd)
    # A wine client that reaches the wine server just as it ends (it lingers a moment after its
    # last client) is refused; the program itself never ran, so it is run again.
    if b"wine client error" in result.stderr:
        result = run([args.wine, args.exe, *arguments], cwd=cwd)
    return result


def linux(*arguments):
    return run([args.linux_host, *arguments])


def dll(name):
    return os.path.join(args.dist, name + ".dll")


def fixture(name):
    return os.path.join(args.fixtures, name + ".dll")


def named_settings(info_text):
    """The names of the settings that info lists, each on a line `  NAME  description`."""
    text = info_text.decode()
    if "named settings" not in text:
        return []
    return re.findall(r"^  (\S+)  ", text.split("named settings", 1)[1], re.M)


def report_lines(text):
    """A validate report as the two hosts must agree on it: the first line (which names the
    plug-in's path), the timings and where a hung check stood left out, and the replay lines'
    quotes, which each system's shell reads in its own way, made alike."""
    lines = []
    for line in text.decode().split("\n")[1:]:
        status = line[2:8].strip()
        if status == "time":
            continue
        if status == "again":
            line = line.replace("'", '"')
        # Where a check that passes its time limit stands then depends on the machine's speed.
        hung = re.search(r"did not finish within [0-9.]+ s", line)
        if hung:
            line = line[:hung.end()]
        lines.append(line)
    return lines


def comparable_report(path):
    """A JSON report with what differs from run to run (timings) left out."""
    import json
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    for check in report.get("checks", []):
        check.pop("timings", None)
        check.pop("seconds", None)
        if check.get("replay"):
            check["replay"] = check["replay"].replace("'", '"')
    return report


def validate_has(option):
    return option.encode() in windows("help", "validate").stdout


class SameAsTheLinuxHost(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="yorl-windows-host-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_info_and_plot_give_the_same_bytes_for_every_named_setting(self):
        for machine in MACHINES:
            for tick in ([], ["--tick-samples", "2756"], ["--bpm", "133", "--ticks-per-beat", "6", "--rate", "48000"]):
                with self.subTest(machine=machine, tick=tick):
                    w, l = windows("info", dll(machine), *tick), linux("info", dll(machine), *tick)
                    self.assertEqual(w.returncode, 0, w.stderr)
                    self.assertEqual((w.stdout, w.stderr), (l.stdout, l.stderr))
            presets = named_settings(linux("info", dll(machine)).stdout)
            self.assertGreater(len(presets), 1, machine)
            for preset in presets:
                with self.subTest(machine=machine, preset=preset):
                    out_w, out_l = os.path.join(self.dir, "w.svg"), os.path.join(self.dir, "l.svg")
                    w = windows("plot", dll(machine), out_w, "--preset", preset)
                    l = linux("plot", dll(machine), out_l, "--preset", preset)
                    self.assertEqual(w.returncode, 0, w.stderr)
                    with open(out_w, "rb") as a, open(out_l, "rb") as b:
                        self.assertEqual(a.read(), b.read())
                    self.assertEqual(w.stderr.replace(b"w.svg", b"OUT"), l.stderr.replace(b"l.svg", b"OUT"))

    def test_machines_by_name_quantities_and_the_standard_output_as_on_linux(self):
        listed = windows("list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        for machine in MACHINES:
            self.assertRegex(listed.stdout.decode(), machine + " +Windows DLL ")
        machine = "Yorl Sprunde" if "Yorl Sprunde" in MACHINES else MACHINES[0]
        short = machine.lower().replace("yorl ", "")
        settings = ["--set", "Delta T=125ms", "--set", "attenuation=-6dB"] if short == "sprunde" else []
        w, l = windows("info", short, *settings), linux("info", dll(machine), *settings)
        self.assertEqual(w.returncode, 0, w.stderr)
        without_path = lambda text: re.sub(rb"\n  plug-in  +[^\n]*", b"", text)
        self.assertEqual(without_path(w.stdout), without_path(l.stdout))
        w, l = windows("plot", short, "-"), linux("plot", dll(machine), "-")
        self.assertEqual(w.returncode, 0, w.stderr)
        self.assertTrue(w.stdout.startswith(b"<?xml"))
        self.assertEqual(w.stdout, l.stdout)
        self.assertIn(b"plotted to the standard output", w.stderr)
        # Into a pipe that its reader has closed: the end a shell shows for SIGPIPE, without a word.
        reader, writer = os.pipe()
        os.close(reader)
        try:
            w = subprocess.run([args.wine, args.exe, "plot", short, "-"], stdout=writer, stderr=subprocess.PIPE, timeout=300)
            l = subprocess.run([args.linux_host, "plot", dll(machine), "-"], stdout=writer, stderr=subprocess.PIPE,
                               timeout=300)
        finally:
            os.close(writer)
        self.assertEqual((w.returncode, w.stderr), (141, b""))
        self.assertEqual((l.returncode, l.stderr), (-13, b""))

    def test_validate_gives_every_dll_the_same_report(self):
        later = [f for f in LATER_FIXTURES if os.path.exists(fixture(f))]
        for name, path in [(m, dll(m)) for m in MACHINES] + [(f, fixture(f)) for f in FIXTURES + later]:
            with self.subTest(dll=name):
                # The limit is wall time, and a DLL's checks behind the Linux host's bridges run side
                # by side: on two busy cores a sound machine's block sizes take more than the
                # default 10 s. Only the slow fixture is to fail by its limit.
                limit = ["--timeout", SLOW_LIMIT if name == "faulty-slow" else "60"]
                w, l = windows("validate", path, *limit), linux("validate", path, *limit)
                self.assertEqual(w.returncode, l.returncode, w.stdout.decode() + w.stderr.decode())
                self.assertEqual(report_lines(w.stdout), report_lines(l.stdout))
                self.assertEqual(w.stderr, l.stderr)
        for machine in MACHINES:
            self.assertRegex(windows("validate", dll(machine), "--timeout", "60").stdout.decode(), r" passes all \d+ checks\.")

    def test_the_json_reports_agree_field_by_field(self):
        if not validate_has("--report"):
            self.skipTest("this validate writes no reports")
        for name, path in [(MACHINES[0], dll(MACHINES[0])), ("faulty-crash", fixture("faulty-crash")),
                           ("faulty-stack", fixture("faulty-stack"))]:
            with self.subTest(dll=name):
                w_json, l_json = os.path.join(self.dir, "w.json"), os.path.join(self.dir, "l.json")
                w = windows("validate", path, "--report", w_json, "--timeout", "60")
                l = linux("validate", path, "--report", l_json, "--timeout", "60")
                self.assertEqual(w.returncode, l.returncode, w.stderr)
                self.assertEqual(comparable_report(w_json), comparable_report(l_json))

    def test_a_hanging_dll_fails_each_check_within_one_limit(self):
        # A limit long beside wine's start-up on a loaded machine: five hangs one after another
        # would take five limits, whatever the load, so less than that proves them side by side.
        limit = 15
        start = time.monotonic()
        w = windows("validate", fixture("faulty-hang"), "--timeout", str(limit))
        seconds = time.monotonic() - start
        l = linux("validate", fixture("faulty-hang"), "--timeout", str(limit))
        self.assertEqual(w.returncode, 1)
        self.assertEqual(report_lines(w.stdout), report_lines(l.stdout))
        within = f"the machine did not finish within {limit} s".encode()
        hung = w.stdout.count(within)
        self.assertGreaterEqual(hung, 5, w.stdout.decode())
        self.assertEqual(hung, l.stdout.count(within))
        # Each names the call that hung where the Linux host names it.
        self.assertEqual(w.stdout.count(within + b", in ProcessBlock ("), l.stdout.count(within + b", in ProcessBlock ("))
        # The children hang side by side: the report takes one limit, not one for each hang.
        self.assertLess(seconds, hung * limit)


class WindowsHabits(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="yorl-windows-host-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_a_dll_and_an_output_under_a_folder_with_accents_and_spaces(self):
        folder = os.path.join(self.dir, "Zoé Machines", "Ça va")
        os.makedirs(folder)
        shutil.copy(dll(MACHINES[-1]), os.path.join(folder, "My Machine.dll"))
        expected = os.path.join(self.dir, "expected.svg")
        self.assertEqual(linux("plot", dll(MACHINES[-1]), expected).returncode, 0)
        # By a path as Windows names it, and by a bare name in the current folder; each validate
        # child is started with the path again, spaces and all.
        windows_path = "Z:" + folder.replace("/", "\\") + "\\My Machine.dll"
        for plugin, cwd in [(windows_path, None), ("My Machine.dll", folder)]:
            with self.subTest(plugin=plugin):
                v = windows("validate", plugin, cwd=cwd)
                self.assertEqual(v.returncode, 0, v.stdout.decode() + v.stderr.decode())
                self.assertRegex(v.stdout.decode(), r" passes all \d+ checks\.")
                out = "Z:" + folder.replace("/", "\\") + "\\réponse à l'écho.svg"
                p = windows("plot", plugin, out, cwd=cwd)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(os.path.join(folder, "réponse à l'écho.svg"), "rb") as a, open(expected, "rb") as b:
                    self.assertEqual(a.read(), b.read())
                # Nothing else is left in the folder: the temporary file was renamed.
                self.assertEqual(sorted(os.listdir(folder)), ["My Machine.dll", "réponse à l'écho.svg"])
                os.remove(os.path.join(folder, "réponse à l'écho.svg"))
        i = windows("info", windows_path)
        self.assertEqual(i.returncode, 0, i.stderr)
        self.assertIn("plug-in     " + windows_path + "\n", i.stdout.decode())

    def test_exit_codes_and_one_line_for_each_failure(self):
        with open(os.path.join(self.dir, "not-a-dll.dll"), "wb") as f:
            f.write(b"\x7fELF" + bytes(60))
        cases = [
            (["render", dll(MACHINES[0]), "in.wav", "out.wav", "--tail", "2"], 2,
             "yorl-host: render needs libsndfile, which yorl-host.exe lacks: it is in the Linux build of yorl-host\n"),
            (["synth", "drums", "out.wav"], 2, "synth needs libsndfile"),
            (["plot", dll(MACHINES[0])], 2, "yorl-host: plot needs PLUGIN OUT.svg\n"),
            (["info", dll(MACHINES[0]), "--bogus"], 2, "unknown option \"--bogus\" for info"),
            (["info", os.path.join(self.dir, "missing.dll")], 1, "missing.dll\": No such file or directory\n"),
            (["info", os.path.join(self.dir, "not-a-dll.dll")], 1,
             "is a Linux shared library; yorl-host.exe loads 32-bit Windows DLLs\n"),
            (["info", fixture("no-exports")], 1, "no-exports.dll is not a machine plug-in: it does not export GetInfo\n"),
            (["rendr"], 2, "unknown command \"rendr\"; did you mean \"render\"?\n"),
            (["plot", dll(MACHINES[0]), "x.png"], 2, "yorl-host.exe writes SVG pictures only"),
            (["info", "nosuchmachine"], 1, "no plug-in file and no installed machine is called \"nosuchmachine\""),
        ]
        for arguments, status, message in cases:
            with self.subTest(arguments=arguments[:2]):
                r = windows(*arguments)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
                self.assertIn(message, r.stderr.decode())

    def test_a_crash_outside_validate_ends_the_program_with_the_linux_hosts_line(self):
        crashing = fixture("faulty-process-crash")
        out = os.path.join(self.dir, "out.svg")
        w, l = windows("plot", crashing, out), linux("plot", crashing, out)
        self.assertEqual(w.returncode, 1)
        self.assertIn(b"yorl-host: the machine crashed in ProcessBlock (access violation at 0x", w.stderr)
        self.assertEqual((w.returncode, w.stdout, w.stderr), (l.returncode, l.stdout, l.stderr))
        self.assertEqual(os.listdir(self.dir), [])

    def test_it_imports_from_kernel32_and_msvcrt_alone(self):
        import pefile
        image = pefile.PE(args.exe)
        self.assertEqual(sorted(entry.dll.decode().lower() for entry in image.DIRECTORY_ENTRY_IMPORT),
                         ["kernel32.dll", "msvcrt.dll"])

    def test_the_help_fits_80_columns_and_says_where_render_is(self):
        overview = windows("--help")
        self.assertEqual(overview.returncode, 0)
        self.assertIn(b"(Linux build only)", overview.stdout)
        self.assertEqual(windows("--version").stdout, linux("--version").stdout)
        for command in ["info", "plot", "validate", "render", "synth"]:
            with self.subTest(command=command):
                r = windows("help", command)
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout.startswith(("usage: yorl-host " + command).encode()))
                self.assertNotIn(b"\r", r.stdout)
                for text in (r.stdout, overview.stdout):
                    for line in text.decode().splitlines():
                        self.assertLessEqual(len(line), 80, line)
        self.assertIn(b"libsndfile", windows("help", "render").stdout)


def main():
    global args
    parser = argparse.ArgumentParser()
    for option in ["--exe", "--linux-host", "--dist", "--fixtures", "--wine", "--machines"]:
        parser.add_argument(option, required=True)
    args, rest = parser.parse_known_args()
    with open(args.machines, encoding="utf-8") as listed:
        MACHINES.extend(line.split("\t")[1] for line in listed if line.strip() and not line.startswith("#"))
    if not os.access(args.linux_host, os.X_OK):
        print(f"skipped: {args.linux_host} is not built (the linux preset)")
        return 77
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
