#!/usr/bin/python3
"""yorl-host's bash completion as a user meets it: keys typed into an interactive bash on a
terminal, with bash-completion loaded, so that readline splits the line (at "=", inside quotes)
and inserts what is offered. Each case gives the keys, what the completion offered at the last
Tab, and, where it matters, the line after the Tabs.

    completion_test.py COMPLETION_SCRIPT YORL_HOST
"""
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import sys
import tempfile
import termios
import time

script, host = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
dist = os.path.dirname(host)
sprunde, tavrin = os.path.join(dist, "Yorl Sprunde.so"), os.path.join(dist, "Yorl Tavrin.so")
work = tempfile.mkdtemp(prefix="yorl-completion-")
# A folder of further machines: a copy that the installed one shadows and a file that is none, so
# that list says more than its table.
machines = os.path.join(work, "machines")
os.mkdir(machines)
shutil.copy(sprunde, os.path.join(machines, "yorl-sprunde.so"))
open(os.path.join(machines, "yorl-broken.so"), "wb").close()
os.mkdir(os.path.join(work, "here"))

# The ids of the machines beside yorl-host, as its list gives them: sprunde and tavrin, and any
# further machine of the build.
import subprocess
listed = subprocess.run([host, "list"], capture_output=True, text=True, timeout=60,
                        env=dict(os.environ, YORL_MACHINES_PATH=os.path.join(work, "none"))).stdout
table = listed.split("\n\n")[0].splitlines()[1:]  # notes may follow the table after a blank line
IDS = sorted(line.split()[0] for line in table if line.strip())

R = "render sprunde in.wav out.wav "
CASES = [
    # keys typed (each \t a Tab), offered at the last Tab, the line after the Tabs (None: any)
    ("yorl-host ren\t", "render", "yorl-host render "),
    ("yorl-host li\t", "list", None),
    ("yorl-host render \t", " ".join(IDS), None),
    ("yorl-host render spr\t", "sprunde", None),
    ("yorl-host " + R + "--preset s\t", "slap slow", "yorl-host " + R + "--preset sl"),
    ("yorl-host plot tavrin x.svg --preset b\t", "band-pass", None),
    ("yorl-host " + R + "--set \t", "Attenuation= Delta-T=", None),
    ("yorl-host validate sprunde --check block\t", "block-sizes", None),
    ("yorl-host " + R + "--ta\t", "--tail", None),
    ("yorl-host " + R + "--tail a\t", "auto", None),
    ("yorl-host synth dr\t", "drums", None),
    # SoX's short options and their values; the plug-in found past them.
    ("yorl-host " + R + "-b \t", "16 24 32", None),
    ("yorl-host " + R + "-e fl\t", "float floating-point", None),
    ("yorl-host " + R + "--n\t", "--no-progress --norm --null", None),
    ("yorl-host render -r 48k sprunde in.wav out.wav --preset s\t", "slap slow", None),
    ("yorl-host render -j 4 sprunde a.wav b.wav out/ --preset s\t", "slap slow", None),
    ("yorl-host synth drums d.wav --type fl\t", "flac", None),
    # The plug-in as a path with a space, quoted or escaped as the shell takes it.
    ('yorl-host render "%s" in.wav out.wav --preset s\t' % sprunde, "slap slow", None),
    ("yorl-host render %s in.wav out.wav --set D\t" % sprunde.replace(" ", "\\ "), "Delta-T=",
     "yorl-host render %s in.wav out.wav --set Delta-T=" % sprunde.replace(" ", "\\ ")),
    ("yorl-host info '%s' --preset lo\t" % tavrin, "low-pass", None),
    ('yorl-host info "Yorl Tavrin" --preset lo\t', "low-pass", None),
    # A second Tab after the name offers nothing: the value is the user's.
    ("yorl-host " + R + "--set Del\t\t", "", "yorl-host " + R + "--set Delta-T="),
    # --name=value.
    ("yorl-host " + R + "--preset=s\t", "slap slow", "yorl-host " + R + "--preset=sl"),
    ("yorl-host " + R + "--set=Del\t", "Delta-T=", "yorl-host " + R + "--set=Delta-T="),
    ("yorl-host " + R + "--set=Delta-T=\t", "", "yorl-host " + R + "--set=Delta-T="),
    ("yorl-host " + R + "--tail=a\t", "auto", "yorl-host " + R + "--tail=auto "),
    # Names in quotes.
    ("yorl-host " + R + '--preset "sl\t', "slap slow", None),
    ("yorl-host " + R + "--preset 'slo\t", "slow", "yorl-host " + R + "--preset 'slow' "),
    ("yorl-host " + R + '--set "Att\t', "Attenuation=", None),
    # Chains: the next machine after a "+", settings by MACHINE:NAME.
    ("yorl-host render tavrin+\t", " ".join("tavrin+" + i for i in IDS), None),
    ("yorl-host render tavrin+spr\t", "tavrin+sprunde", "yorl-host render tavrin+sprunde "),
    ("yorl-host render tavrin+sprunde in.wav out.wav --preset s\t", "sprunde:defaults sprunde:flutter sprunde:slap sprunde:slow",
     "yorl-host render tavrin+sprunde in.wav out.wav --preset sprunde:"),
    ("yorl-host render tavrin+sprunde in.wav out.wav --preset sprunde:sl\t", "slap slow",
     "yorl-host render tavrin+sprunde in.wav out.wav --preset sprunde:sl"),
    ("yorl-host info tavrin+sprunde --set sprunde:D\t", "Delta-T=", "yorl-host info tavrin+sprunde --set sprunde:Delta-T="),
]

pid, fd = pty.fork()
if pid == 0:
    os.chdir(os.path.join(work, "here"))
    env = dict(os.environ, TERM="dumb", INPUTRC="/dev/null", PS1="$ ", HISTFILE="/dev/null",
               PATH=dist + ":" + os.environ.get("PATH", "/usr/bin:/bin"), YORL_MACHINES_PATH=machines)
    os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)
# A line wide enough for every case, so that readline never scrolls it.
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))


def read_until(pattern, seconds=60):
    text, end = "", time.time() + seconds
    while time.time() < end:
        found = re.search(pattern, text, re.S)
        if found:
            return found
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                text += os.read(fd, 65536).decode(errors="replace")
            except OSError:
                break
    raise TimeoutError("bash did not answer; it said: %r" % text[-2000:])


# What was offered at the last Tab, and the line, are printed on Ctrl-T; Ctrl-U empties the line.
setup = r"""source /usr/share/bash-completion/bash_completion
source '%s'
_yorl_host_traced() { _yorl_host "$@"; _offered=("${COMPREPLY[@]}"); }
complete -F _yorl_host_traced yorl-host
bind 'set bell-style none'
bind -x '"\C-t": printf "\nRESULT<%%s><%%s>END\n" "$READLINE_LINE" "${_offered[*]}"; _offered=()'
echo RE""ADY
""" % script

failures = 0
try:
    os.write(fd, setup.encode())
    read_until(r"READY\r\n")
    for keys, offered, line in CASES:
        os.write(fd, keys.encode() + b"\x14")
        found = read_until(r"RESULT<(.*?)><(.*?)>END\r\n")
        os.write(fd, b"\x15")
        got_offered = " ".join(sorted(found.group(2).split()))
        if got_offered != offered or (line is not None and found.group(1) != line):
            failures += 1
            print("FAIL: %r: offered [%s], want [%s]; line %r%s" % (
                keys, got_offered, offered, found.group(1), "" if line is None else ", want %r" % line))
except TimeoutError as error:
    print("FAIL: %s" % error)
    failures += 1
finally:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    os.close(fd)
    shutil.rmtree(work)
if failures == 0:
    print("completion: clean")
sys.exit(1 if failures else 0)
