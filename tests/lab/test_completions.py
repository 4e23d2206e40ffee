# SPDX-License-Identifier: MIT
"""toravctl's shell completions and manual page as users meet them: bash (with Debian's
bash-completion) completes subcommands, options, interface names from the kernel, device MACs from
toravctl's device cache and file names; the completions and the manual page name every subcommand
and option that `toravctl --help` lists."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from toravlab.build import TOP

BASH_COMPLETION = Path("/usr/share/bash-completion/bash_completion")
COMPLETIONS = TOP / "completions"
MANUAL = TOP / "doc/toravctl.1"
TIMEOUT = 60

# Completes LINE as bash would at its end: words split at blanks and at ':' and '=' (bash's
# COMP_WORDBREAKS), the completion function called, its candidates printed one per line.
DRIVER = r"""
source /usr/share/bash-completion/bash_completion
source "$1"
line=$2
COMP_LINE=$line
COMP_POINT=${#line}
read -ra COMP_WORDS <<<"$(sed -E 's/([:=])/ \1 /g' <<<"$line")"
[[ $line == *" " || -z $line ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_toravctl toravctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""

CACHE = """{"devices": [
  {"interface": "lab0", "mac": "02:74:76:44:00:07", "kind": "lcmp"},
  {"interface": "lab1", "mac":"02:74:76:44:01:0A"},
  {"mac": "not a MAC"}, {"mac": 7}, {"name": "mac"}
]}"""

pytestmark = pytest.mark.skipif(not BASH_COMPLETION.is_file(),
                                reason="needs bash-completion (scripts/install-deps)")


def complete(line, cwd=None, cache=None):
    env = {**os.environ, "XDG_CACHE_HOME": str(cache or "/nonexistent")}
    done = subprocess.run(["bash", "-c", DRIVER, "driver", COMPLETIONS / "toravctl.bash", line],
                          capture_output=True, text=True, timeout=TIMEOUT, cwd=cwd, env=env, check=True)
    return set(done.stdout.split())


@pytest.fixture
def workdir(tmp_path):
    (tmp_path / "fw").mkdir()
    for name in ("image.bin", "loader.bin"):
        (tmp_path / "fw" / name).touch()
    cache = tmp_path / "cache" / "toravctl"
    cache.mkdir(parents=True)
    (cache / "devices.json").write_text(CACHE)
    return tmp_path


@pytest.mark.parametrize("line, cached, expected", [
    ("toravctl g", False, {"get", "get-all"}),
    ("toravctl --v", False, {"--version"}),
    ("toravctl get-all --in", False, {"--interface"}),
    ("toravctl get -k ", False, {"lcmp", "scp"}),
    ("toravctl get -i ", False, set(os.listdir("/sys/class/net"))),
    ("toravctl set -i lo -d ", True, {"02:74:76:44:00:07", "02:74:76:44:01:0A"}),
    # bash replaces only what follows the last ':' of the word
    ("toravctl get -d 02:74:76:44:0", True, {"00:07", "01:0A"}),
    ("toravctl get -d ", False, set()),                     # no cache yet
    ("toravctl upgrade -i lo -d 02:74:76:44:00:07 fw/i", False, {"fw/image.bin"}),
    ("toravctl boot -i lo fw/loader.bin fw/", False, {"fw/image.bin", "fw/loader.bin"}),
    ("toravctl boot -i lo fw/loader.bin fw/image.bin ", False, set()),  # both files given
    ("toravctl get -i lo -d 02:74:76:44:00:07 --password ", False, set()),
])
def test_bash_completes(workdir, line, cached, expected):
    assert complete(line, cwd=workdir, cache=workdir / "cache" if cached else None) == expected


def test_bash_reads_a_damaged_cache_as_empty(workdir):
    cache = workdir / "cache" / "toravctl" / "devices.json"
    for damaged in ('{"devices": [{"mac": "02:74:76', "\0\xff garbage", ""):
        cache.write_text(damaged)
        assert complete("toravctl get -d ", cache=workdir / "cache") == set()
    cache.unlink()
    cache.mkdir()  # a folder where the file should be
    assert complete("toravctl get -d ", cache=workdir / "cache") == set()


@pytest.mark.skipif(shutil.which("zsh") is None, reason="needs zsh (scripts/install-deps)")
def test_zsh_completion_parses():
    subprocess.run(["zsh", "-n", COMPLETIONS / "_toravctl"], timeout=TIMEOUT, check=True)


def help_options(toravctl, *command):
    """{subcommand or option: ...} from toravctl's help: its subcommands, or a subcommand's options."""
    text = subprocess.run([toravctl, *command, "--help"], capture_output=True, text=True,
                          timeout=TIMEOUT, check=True).stdout
    section = "Options" if command else "Subcommands"
    body = text.split(f"{section}:\n", 1)[1].split("\n\n", 1)[0]
    names = set()
    for line in body.splitlines():
        if re.match(r"  \S", line):
            names.update(re.findall(r"(?:^|,)(-{1,2}[\w-]+)", line.split()[0]) if command
                         else [line.split()[0]])
    return names


def test_completions_and_manual_follow_the_help(build):
    """A subcommand or option added to toravctl fails here until both completions and the manual
    page know it."""
    zsh = (COMPLETIONS / "_toravctl").read_text()
    manual = MANUAL.read_text().replace("\\-", "-")
    commands = help_options(build.toravctl)
    assert complete("toravctl ") == commands
    for command in commands:
        options = help_options(build.toravctl, command)
        assert complete(f"toravctl {command} -") == options, command
        assert f"'{command}:" in zsh, command
        assert f"\n.SS {command}\n" in manual, command
        for option in options:
            assert option in zsh, (command, option)
            assert re.search(rf"\B{re.escape(option)}\b", manual), (command, option)
