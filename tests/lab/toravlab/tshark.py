# SPDX-License-Identifier: MIT
"""tshark with the project's dissector (tools/wireshark/torav.lua), its JSON output turned into
one record of fields per frame."""

import json
import re
import subprocess
from collections import defaultdict
from pathlib import Path

from .build import TOP

DISSECTOR = TOP / "tools" / "wireshark" / "torav.lua"
TSHARK = "tshark"
TIMEOUT = 120


def lua_plugin_dirs():
    """The folders Wireshark loads Lua plugins from by itself (personal, global)."""
    out = subprocess.run([TSHARK, "-G", "folders"], capture_output=True, text=True,
                         timeout=TIMEOUT, check=True).stdout
    return {label.strip(): Path(path.strip())
            for label, path in (line.split(":", 1) for line in out.splitlines() if ":" in line)
            if "Lua Plugins" in label}


def check_no_stale_install():
    """A torav.lua installed where Wireshark loads it by itself wins over -X lua_script (the script
    keeps the first copy loaded); the tests must decode with the checkout's copy."""
    for label, folder in lua_plugin_dirs().items():
        installed = folder / DISSECTOR.name
        if installed.exists() and installed.read_bytes() != DISSECTOR.read_bytes():
            raise RuntimeError(f"{installed} ({label}) differs from {DISSECTOR}: "
                               "tshark would decode with the installed copy; remove or update it")


def run(args, cwd=None):
    """Runs tshark with `args`; returns CompletedProcess (text). Fails on a Lua load error."""
    result = subprocess.run([TSHARK, *map(str, args)], capture_output=True, text=True,
                            timeout=TIMEOUT, cwd=cwd, check=False)
    if result.returncode != 0 or re.search(r"Lua: Error|lua_script.*(error|Error)", result.stderr):
        raise RuntimeError(f"tshark {' '.join(map(str, args))} failed ({result.returncode}):\n"
                           f"{result.stderr}")
    return result


class Frame:
    """Fields of one decoded frame: `fields[name]` lists every value shown under that name, in
    tree order; `experts` is the set of expert-info names raised; `lua_errors` the messages of any
    Lua error."""

    def __init__(self, number):
        self.number = number
        self.fields = defaultdict(list)
        self.experts = set()
        self.expert_messages = []
        self.lua_errors = []

    def __repr__(self):
        return f"Frame({self.number}, experts={sorted(self.experts)})"

    def get(self, name):
        """The only value of `name`; fails when it is missing or repeated."""
        values = self.fields.get(name, [])
        assert len(values) == 1, f"frame {self.number}: {name} = {values!r}"
        return values[0]

    def all(self, name):
        return list(self.fields.get(name, []))

    def has(self, name):
        return name in self.fields

    def _walk(self, pairs, in_expert=False):
        for key, value in pairs:
            if isinstance(value, list):  # an object, as its (key, value) pairs
                if key == "_ws.expert":
                    self._expert(value)
                self._walk(value, in_expert or key == "_ws.expert")
            else:
                self.fields[key].append(value)

    def _expert(self, pairs):
        for key, value in pairs:
            if key == "_ws.expert.message":
                self.expert_messages.append(value)
            elif key == "_ws.lua.error":
                pass
            elif not key.startswith("_ws.expert."):
                self.experts.add(key)
        if any(key == "_ws.lua.error" for key, _ in pairs):
            self.lua_errors.extend(v for k, v in pairs if k == "_ws.expert.message")


def decode(pcap, *extra, dissector=DISSECTOR):
    """Decodes `pcap` with the dissector; returns [Frame], one per frame, in order."""
    check_no_stale_install()
    result = run(["-X", f"lua_script:{dissector}", "-r", pcap, "-T", "json", *extra])
    packets = json.loads(result.stdout or "[]", object_pairs_hook=lambda pairs: pairs)
    frames = []
    for number, packet in enumerate(packets, start=1):
        frame = Frame(number)
        source = dict(packet)["_source"]
        frame._walk(dict(source)["layers"])
        frames.append(frame)
    if "Lua Error" in result.stdout and not any(f.lua_errors for f in frames):
        raise AssertionError("a Lua error is in the output but was not found in any frame")
    return frames
