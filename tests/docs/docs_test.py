#!/usr/bin/python3
"""The pages stay true: every command block marked runnable in README.md and docs/ runs against the
built dist/ and shows what the page shows; every link between pages, to a heading and to a file in
the tree resolves, and so does every path of the tree named in backticks; every test named is one of
the built presets'; the "tested with" table names the versions that are installed; the Debian package's copies of the pages name installed
paths only, and their links resolve among themselves; every example of the man page runs; the pages,
render and plot give the filter's starting gain as its impulse response gives it.

usage: docs_test.py SOURCE_DIR DIST_DIR SCRATCH_DIR

How a page marks a block (docs/testing.md says the same for writers):
  ```sh runnable              a script run with bash -e; it must end with status 0
  ```console runnable         "$ " lines are commands (going on after a backslash, or on lines
                              that begin with "> "), the lines after each its output (standard
                              output and error together), compared line by line; a line "..."
                              stands for any lines, "..." within a line for any text; a last line
                              "[N]" is the command's exit status (0 unless shown)
  needs=A,B                   after "runnable": run only where dist/A (a folder) or the program A
                              is there; otherwise skipped, and counted as skipped
The runnable blocks of a page run in order in one shell, in a scratch folder of the page's own that
holds links `dist` to the built dist/ and `docs` to the pages' folder, with dist/linux first on PATH
and HOME in the scratch folder.
"""

import os
import re
import shutil
import subprocess
import sys
import unicodedata

PAGE_TIMEOUT = 600
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")


def pages(root):
    found = [os.path.join(root, "README.md"), os.path.join(root, "CHANGELOG.md")]
    docs = os.path.join(root, "docs")
    found += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    return [p for p in found if os.path.exists(p)]


def split_blocks(text):
    """The page's lines outside code blocks (with their numbers) and its fenced blocks, each as
    (line number of the fence, info string, lines)."""
    prose, blocks = [], []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            prose.append((i + 1, lines[i]))
            i += 1
            continue
        indent, fence, info = m.groups()
        start = i + 1
        body = []
        i += 1
        while i < len(lines):
            close = FENCE.match(lines[i])
            if close and close.group(2)[0] == fence[0] and len(close.group(2)) >= len(fence) and not close.group(3).strip():
                break
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        i += 1
        blocks.append((start, info.strip(), body))
    return prose, blocks


def slug(heading):
    """GitHub's anchor for a heading: its text in lower case, without punctuation, spaces as dashes."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", re.sub(r"<[^>]+>", "", heading)).strip().lower()
    kept = "".join(c for c in text if c in " -_" or unicodedata.category(c)[0] in "LN")
    return kept.replace(" ", "-")


def anchors(prose):
    seen = {}
    found = set()
    for _, line in prose:
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if m:
            base = slug(m.group(1))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
        for m in re.finditer(r'<a\s+(?:name|id)="([^"]+)"', line):
            found.add(m.group(1))
    return found


def strip_code_spans(line):
    return re.sub(r"(`+)(.+?)\1", lambda m: " " * len(m.group(0)), line)


def links(prose):
    """(line, target) of every inline link, image and reference definition outside code."""
    for number, line in prose:
        plain = strip_code_spans(line)
        for m in re.finditer(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)", plain):
            yield number, m.group(1)
        m = re.match(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$", plain)
        if m:
            yield number, m.group(1)
        for m in re.finditer(r'<(?:img|a)\s[^>]*(?:src|href)="([^"]+)"', line):
            yield number, m.group(1)


def check_links(root, page_paths, tracked, failures, allowed_outside=()):
    texts = {p: open(p, encoding="utf-8").read() for p in page_paths}
    anchor_sets = {}

    def anchors_of(path):
        if path not in anchor_sets:
            anchor_sets[path] = anchors(split_blocks(open(path, encoding="utf-8").read())[0])
        return anchor_sets[path]

    count = 0
    for page, text in texts.items():
        prose, _ = split_blocks(text)
        for number, target in links(prose):
            count += 1
            where = f"{os.path.relpath(page, root)}:{number}"
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                if not target.startswith(("http://", "https://", "mailto:")):
                    failures.append(f"{where}: a link of an unknown scheme: {target}")
                continue
            path, _, fragment = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            inside = os.path.relpath(resolved, root)
            if inside.startswith(".."):
                failures.append(f"{where}: {target} points outside the tree")
                continue
            if not os.path.exists(resolved):
                failures.append(f"{where}: {target}: no such file")
                continue
            if tracked is not None and inside != "." and not any(
                    t == inside or t.startswith(inside + "/") for t in tracked):
                failures.append(f"{where}: {target} is not in the repository (a build output?)")
                continue
            if fragment and resolved.endswith(".md") and fragment not in anchors_of(resolved):
                failures.append(f"{where}: {target}: no heading #{fragment} in {os.path.relpath(resolved, root)}")
    return count


# A path of the tree in backticks (the whole span or its first word): relative, beginning with a
# lower-case name, outside dist/ and build/ (outputs), without a placeholder or an example's name.
EXAMPLE_NAMES = {"ID", "id", "gain", "PRESET"}


def check_named_paths(root, page_paths, tracked, failures):
    folder_names = {name for path in tracked for name in path.split("/")[:-1]}
    count = 0
    for page in page_paths:
        prose, _ = split_blocks(open(page, encoding="utf-8").read())
        for number, line in prose:
            for m in re.finditer(r"(?<!`)`([^`]+)`(?!`)", line):
                span = m.group(1).strip()
                # The whole span where it is one path (spaces and all), else each of its words.
                paths = [span] if os.path.exists(os.path.join(root, span)) else span.split()
                for path in paths:
                    path = path.rstrip(",.;").split(":")[0]
                    if "/" not in path or not re.fullmatch(r"[a-z][\w.+-]*(/[\w. +-]*)+", path):
                        continue
                    parts = path.strip("/").split("/")
                    if parts[0] in ("dist", "build") or EXAMPLE_NAMES & set(parts) or len(parts[0]) < 2:
                        continue
                    count += 1
                    # A folder's name alone (`corpus/`) may be one inside another folder.
                    if len(parts) == 1 and path.endswith("/") and parts[0] in folder_names:
                        continue
                    if not os.path.exists(os.path.join(root, path)):
                        failures.append(f"{os.path.relpath(page, root)}:{number}: names {path}, which is not in the tree")
    return count


# Longest first, so that linux-sanitize is not read as linux.
PRESETS = ("linux-sanitize", "linux", "win32", "win64", "web")


def check_test_names(root, page_paths, failures):
    """Every test named in backticks (`linux.docs`, `win32.parity.*`, `web.module.ID.x`, ID
    standing for any machine's) is one of its preset's, for each preset that is built."""
    names = {}
    for preset in PRESETS:
        build = os.path.join(root, "build", preset)
        if os.path.exists(os.path.join(build, "CTestTestfile.cmake")):
            listed = subprocess.run(["ctest", "--test-dir", build, "-N"], capture_output=True, text=True).stdout
            names[preset] = re.findall(r"Test\s+#\d+: (\S+)", listed)
    count = 0
    for page in page_paths:
        prose, _ = split_blocks(open(page, encoding="utf-8").read())
        for number, line in prose:
            for m in re.finditer(r"`((%s)\.[A-Za-z0-9_.*-]+)`" % "|".join(PRESETS), line):
                name, preset = m.groups()
                if preset not in names:
                    continue
                count += 1
                pattern = re.escape(name).replace(r"\*", ".*").replace(r"\.ID\.", r"\.[^.]+\.")
                if not any(re.fullmatch(pattern, n) for n in names[preset]):
                    failures.append(f"{os.path.relpath(page, root)}:{number}: no test {name} in the {preset} preset")
    return count


def upstream(version):
    version = version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def check_tested_with(root, failures):
    """Each row of README's "tested with" table whose version cell reads `VERSION (`package`)`
    names the upstream version of the installed Debian package (a prefix of it)."""
    prose, _ = split_blocks(open(os.path.join(root, "README.md"), encoding="utf-8").read())
    checked = 0
    for number, line in prose:
        if not line.startswith("|"):
            continue
        for cell in line.strip("|").split("|"):
            m = re.fullmatch(r"\s*([0-9][^ ]*) \(`([a-z0-9.+:-]+)`\)\s*", cell)
            if not m:
                continue
            version, package = m.groups()
            installed = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                                       capture_output=True, text=True).stdout
            checked += 1
            if not installed:
                failures.append(f"README.md:{number}: {package} is not installed")
            elif not re.match(re.escape(version) + r"(?![0-9])", upstream(installed)):
                failures.append(f"README.md:{number}: the table says {package} {version}, installed is {installed}")
    return checked


# Runnable blocks.

def parse_console(body):
    """[(line index, command, expected lines, status)] of a console block."""
    items = []
    i = 0
    while i < len(body):
        line = body[i]
        if not line.startswith("$ "):
            raise ValueError(f"output before any command: {line!r}")
        command = [line[2:]]
        at = i
        i += 1
        while i < len(body):
            if body[i] == ">" or body[i].startswith("> "):
                command.append(body[i][2:])
            elif command[-1].endswith("\\"):
                command.append(body[i])
            else:
                break
            i += 1
        expected = []
        while i < len(body) and not body[i].startswith("$ "):
            expected.append(body[i])
            i += 1
        while expected and not expected[-1].strip():
            expected.pop()
        status = 0
        if expected and re.fullmatch(r"\[\d+\]", expected[-1].strip()):
            status = int(expected.pop().strip()[1:-1])
        items.append((at, "\n".join(command), expected, status))
    return items


def line_matches(pattern, line):
    if "..." not in pattern:
        return pattern == line
    return re.fullmatch(".*".join(re.escape(p) for p in pattern.split("...")), line) is not None


def output_matches(expected, actual):
    # Lines, with "..." alone standing for any number of lines.
    memo = {}

    def match(i, j):
        if (i, j) in memo:
            return memo[i, j]
        if i == len(expected):
            result = j == len(actual)
        elif expected[i].strip() == "...":
            result = any(match(i + 1, k) for k in range(j, len(actual) + 1))
        else:
            result = j < len(actual) and line_matches(expected[i].rstrip(), actual[j].rstrip()) and match(i + 1, j + 1)
        memo[i, j] = result
        return result

    return match(0, 0)


def available(need, dist):
    return os.path.exists(os.path.join(dist, need)) or shutil.which(need) is not None


def run_page(root, dist, scratch, page, blocks, failures):
    name = os.path.relpath(page, root)
    folder = os.path.join(scratch, name.replace("/", "_").replace(".md", ""))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "home"))
    os.symlink(dist, os.path.join(folder, "dist"))
    os.symlink(os.path.join(root, "docs"), os.path.join(folder, "docs"))

    script = ["exec 2>&1", "cd " + shq(folder)]
    plan = []  # (marker, page line, kind, expected, status)
    ran = skipped = 0
    for start, info, body in blocks:
        words = info.split()
        if len(words) < 2 or words[1] != "runnable":
            continue
        needs = []
        for word in words[2:]:
            if word.startswith("needs="):
                needs += [n for n in word[6:].split(",") if n]
            else:
                failures.append(f"{name}:{start}: unknown word {word!r} after runnable")
        missing = [n for n in needs if not available(n, dist)]
        if missing:
            skipped += 1
            print(f"{name}:{start}: skipped, needs {', '.join(missing)}")
            continue
        ran += 1
        if words[0] in ("sh", "bash", "shell"):
            marker = f"@@docs-block-{len(plan)}@@"
            script += ["set -e", *body, "set +e", f"echo {marker} $?"]
            plan.append((marker, start, "sh", None, 0))
        elif words[0] == "console":
            try:
                items = parse_console(body)
            except ValueError as error:
                failures.append(f"{name}:{start}: {error}")
                continue
            for at, command, expected, status in items:
                marker = f"@@docs-block-{len(plan)}@@"
                script += [command, f"echo {marker} $?"]
                plan.append((marker, start + 1 + at, command, expected, status))
        else:
            failures.append(f"{name}:{start}: a runnable block must be sh or console, not {words[0]!r}")
    if not plan:
        return ran, skipped

    env = dict(os.environ)
    env["PATH"] = os.path.join(dist, "linux") + os.pathsep + env.get("PATH", "")
    env["HOME"] = os.path.join(folder, "home")
    env.setdefault("WINEPREFIX", os.path.join(scratch, "wineprefix"))
    env["WINEDEBUG"] = "-all"
    env["LC_ALL"] = "C.UTF-8"
    env.pop("LV2_PATH", None)
    try:
        done = subprocess.run(["stdbuf", "-oL", "-eL", "bash", "-c", "\n".join(script)], env=env,
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=PAGE_TIMEOUT)
        output = done.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as timeout:
        output = (timeout.stdout or b"").decode("utf-8", "replace")
        failures.append(f"{name}: its blocks took longer than {PAGE_TIMEOUT} s")
    rest = output
    for marker, start, kind, expected, status in plan:
        before, found, after = rest.partition(marker + " ")
        if not found:
            shown = before[-3000:]
            failures.append(f"{name}:{start}: the block stopped before its end" +
                            (f" at $ {kind}" if kind != "sh" else "") + f"; its output:\n{shown}")
            break
        code, _, rest = after.partition("\n")
        actual = before.split("\n")
        if actual and actual[-1] == "":
            actual.pop()
        if kind == "sh":
            continue
        if int(code) != status:
            failures.append(f"{name}:{start}: $ {kind}\n  ended with status {code}, the page shows {status}; output:\n"
                            + "\n".join(actual))
        elif not output_matches(expected, actual):
            failures.append(f"{name}:{start}: $ {kind}\n  the page shows:\n" + "\n".join("    " + l for l in expected)
                            + "\n  it printed:\n" + "\n".join("    " + l for l in actual))
    return ran, skipped


def shq(text):
    return "'" + text.replace("'", "'\\''") + "'"


MAN_PAGE = os.path.join("docs", "yorl-host.1.in")


def man_examples(root):
    """The man page's example blocks (.EX to .EE) as (line, commands), their roff set by groff
    as a reader of the page sees them, and so as they are pasted into a shell."""
    text = open(os.path.join(root, MAN_PAGE), encoding="utf-8").read()
    found = []
    for m in re.finditer(r"^\.EX\n(.*?)^\.EE$", text, re.S | re.M):
        typeset = subprocess.run(["groff", "-Tascii", "-P-cbou"], input=".nf\n" + m.group(1), capture_output=True,
                                 text=True, check=True).stdout
        found.append((text.count("\n", 0, m.start()) + 2, typeset.rstrip("\n").split("\n")))
    return found


def run_man_examples(root, dist, scratch, failures):
    """Every example of the man page runs against the built dist/ and ends with status 0, beside a
    song.wav and a song.flac of its own, each pipeline failing where any of its commands fails."""
    examples = man_examples(root)
    fixtures = ["set -o pipefail", "yorl-host synth drums song.wav -q", "yorl-host synth drums song.flac -q"]
    blocks = [(0, "sh runnable", fixtures)] + [(line, "sh runnable", commands) for line, commands in examples]
    ran, _ = run_page(root, dist, scratch, os.path.join(root, MAN_PAGE), blocks, failures)
    return ran - 1


# Where each text says how loud the filter's starting state is: every "+N dB" in the passage.
STARTING_GAIN_TEXTS = [
    ("README.md", r"\*\*Yorl Tavrin starts loud\*\*(.*?)\n\n"),
    (os.path.join("docs", "machines.md"), r"\*\*Warning: loud at its starting state\.\*\*(.*?)\n\n"),
    (MAN_PAGE, r"\nThe filter starts from the state(.*?)\n\.PP"),
    (os.path.join("docs", "troubleshooting.md"), r"## The filter is far too loud, or clips\n(.*?)\n\n"),
]


def check_starting_gain(root, dist, scratch, failures):
    """Yorl Tavrin's gain at its starting state, one figure everywhere: its impulse response as the
    machine plays it, taken to its magnitude response by numpy; render's note and plot's summary
    measure it, and the pages say it."""
    import warnings
    import numpy
    from scipy.io import wavfile

    folder = os.path.join(scratch, "starting_gain")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    impulse = numpy.zeros(1, dtype=numpy.float32)
    impulse[0] = 1.0
    wavfile.write(os.path.join(folder, "impulse.wav"), 44100, impulse)
    host = os.path.join(dist, "linux", "yorl-host")
    # 30 s: the pole's response falls to 2^-58 of its start.
    render = subprocess.run([host, "render", "tavrin", "impulse.wav", "response.wav", "--encoding", "float", "--tail", "30"],
                            cwd=folder, capture_output=True, text=True)
    plot = subprocess.run([host, "plot", "tavrin", "start.svg"], cwd=folder, capture_output=True, text=True)
    if render.returncode != 0 or plot.returncode != 0:
        failures.append("the starting gain: yorl-host failed: " + render.stderr + plot.stderr)
        return 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)  # the fact and PAD chunks
        _, response = wavfile.read(os.path.join(folder, "response.wav"))
    magnitude = numpy.abs(numpy.fft.rfft(response.astype(numpy.float64), n=1 << 21))
    figure = f"{20 * numpy.log10(magnitude.max()):+.1f} dB"
    said = {}
    for name, stream, pattern in [("render's note", render.stderr, r"which gains up to ([+-][0-9.]+ dB)"),
                                  ("plot's summary", plot.stderr, r"magnitude peak ([+-][0-9.]+ dB)")]:
        m = re.search(pattern, stream)
        said[name] = [m.group(1)] if m else []
    for name, passage in STARTING_GAIN_TEXTS:
        m = re.search(passage, open(os.path.join(root, name), encoding="utf-8").read(), re.S)
        said[name] = re.findall(r"[+-][0-9]+(?:\.[0-9]+)? dB", m.group(1)) if m else []
    for name, figures in said.items():
        if not figures:
            failures.append(f"the starting gain: {name} says no figure")
        for other in figures:
            if other != figure:
                failures.append(f"the starting gain: {name} says {other}, the machine's response gives {figure}")
    return len(said)


def tracked_files(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True)
    if listed.returncode != 0:
        return None
    return [p for p in listed.stdout.decode("utf-8").split("\0") if p]


def check_installed(root, scratch, failures):
    """The pages as the Debian package ships them: no path of the build tree, and links that
    resolve among the shipped files."""
    out = os.path.join(scratch, "installed")
    shutil.rmtree(out, ignore_errors=True)
    made = subprocess.run([sys.executable, os.path.join(root, "packaging", "installed_docs.py"), root, out],
                          capture_output=True, text=True)
    if made.returncode != 0:
        failures.append("packaging/installed_docs.py: " + made.stdout + made.stderr)
        return 0
    shipped = [os.path.join(d, f) for d, _, fs in os.walk(out) for f in fs if f.endswith(".md")]
    for page in shipped:
        for number, line in enumerate(open(page, encoding="utf-8"), 1):
            for m in re.finditer(r"(?<![\w/.-])(dist|build)/[\w./-]*", line):
                failures.append(f"installed {os.path.relpath(page, out)}:{number}: names {m.group(0)}")
    check_links(out, shipped, None, failures)
    return len(shipped)


def main():
    root, dist, scratch = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(scratch, exist_ok=True)
    failures = []
    page_paths = pages(root)
    tracked = tracked_files(root)
    link_count = check_links(root, page_paths, tracked, failures)
    path_count = check_named_paths(root, page_paths, tracked or [], failures)
    versions = check_tested_with(root, failures)
    tests = check_test_names(root, page_paths, failures)
    shipped = check_installed(root, scratch, failures)
    examples = run_man_examples(root, dist, scratch, failures)
    gains = check_starting_gain(root, dist, scratch, failures)
    ran = skipped = 0
    for page in page_paths:
        _, blocks = split_blocks(open(page, encoding="utf-8").read())
        r, s = run_page(root, dist, scratch, page, blocks, failures)
        ran += r
        skipped += s
    for failure in failures:
        print("FAIL:", failure)
    print(f"docs: {len(page_paths)} pages, {link_count} links, {path_count} named paths, {tests} named tests, "
          f"{versions} versions, "
          f"{ran} runnable blocks run, {skipped} skipped, {shipped} pages as packaged, {examples} man page "
          f"examples run, the starting gain in {gains} texts")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
