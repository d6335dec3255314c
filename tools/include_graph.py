#!/usr/bin/env python3
"""The include graph between the module folders of src/, and its rules.

A module is a folder under src/ (transfer, assistant/content, desktop/passkey);
its files are the ones directly in that folder. The assembly - lib/ (with its
subfolders), testing/ and the process entry main.cpp - may include anything,
but no module includes it. The rules:

- no cycle between modules;
- a module includes another module only through that module's public header,
  <module>/<last part of the module's name>.hpp (transfer/transfer.hpp,
  desktop/passkey/passkey.hpp); every other header is private to its folder;
- a namespace velun_lib::X is opened only in the folder of X (the longest
  part of X that names a module folder); velun_lib itself and namespaces that
  name no module belong to the assembly;
- every module has its public header;
- no source file sits directly in src/ but main.cpp;
- no file under src/, the assembly's included, includes a forbidden system
  header (see FORBIDDEN_SYSTEM_INCLUDES).

Prints the edges (module -> module, with one place that makes each), then
every broken rule; the exit status is 1 when a rule is broken.
"""

from __future__ import annotations

import argparse
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path

# The folders (and file) that make up the assembly rather than a module.
ASSEMBLY = ("lib", "testing", "main")

# System headers no file under src/ may include, by prefix of the name in
# <...>: Linux and POSIX facilities, GLib/GIO, GTK, WebKit, libsecret, libcurl
# and the other desktop libraries are reached through libs/velun_platform and
# libs/velun_shell only. The standard C and C++ headers (<cerrno>, <cstdio>,
# <csignal>, ...) and portable libraries (OpenSSL, libsodium, nlohmann, asio)
# are not listed.
FORBIDDEN_SYSTEM_INCLUDES: list[str] = [
    # Linux and POSIX
    "sys/", "linux/", "asm/", "bits/",
    "fcntl.h", "unistd.h", "dirent.h", "poll.h", "signal.h", "spawn.h", "dlfcn.h",
    "pwd.h", "grp.h", "termios.h", "pthread.h", "sched.h", "mntent.h", "ftw.h", "seccomp.h",
    # GLib, GIO and the desktop libraries
    "glib", "gio/", "gobject/", "gmodule", "gdk/", "gdk-pixbuf/", "gtk/", "webkit2/", "webkit/", "jsc/",
    "JavaScriptCore/", "libsoup/", "libsecret/", "libnotify/", "libayatana-appindicator/", "keybinder",
    "dbus/", "X11/",
    # HTTP
    "curl/",
]

SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".c")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
NAMESPACE = re.compile(r"^[ \t]*namespace[ \t]+(velun_lib(?:::\w+)*)\s*\{", re.M)


@dataclass
class Graph:
    modules: set[str] = field(default_factory=set)
    # (from, to) -> first place that makes the edge, "file:line"
    edges: dict[tuple[str, str], str] = field(default_factory=dict)
    problems: list[str] = field(default_factory=list)


def module_of(relative: Path) -> str:
    """The module (or assembly part) a file under src/ belongs to."""
    parts = relative.parts
    if len(parts) == 1:
        return "main"
    if parts[0] in ("lib", "testing"):
        return parts[0]
    return "/".join(parts[:-1])


def is_assembly(module: str) -> bool:
    return module in ASSEMBLY


def public_header(module: str) -> str:
    return f"{module}/{module.rsplit('/', 1)[-1]}.hpp"


def line_of(text: str, offset: int) -> int:
    return text.count("\n", 0, offset) + 1


def owner_of(namespace: str, modules: set[str]) -> str:
    """The module folder a velun_lib namespace belongs to, or "lib"."""
    parts = namespace.split("::")[1:]
    for length in range(len(parts), 0, -1):
        candidate = "/".join(parts[:length])
        if candidate in modules:
            return candidate
    return "lib"


def resolve(include: str, including: Path, src: Path, modules: set[str]) -> str | None:
    """The module an include names, or None for one outside src/."""
    for base in (including.parent, src):
        target = base / include
        if target.is_file():
            try:
                return module_of(target.resolve().relative_to(src.resolve()))
            except ValueError:
                return None
    # A generated header (lib/build_config.hpp) exists only in the build.
    first = include.split("/", 1)[0]
    if first in ("lib", "testing"):
        return first
    folder = include.rsplit("/", 1)[0] if "/" in include else ""
    return folder if folder in modules else None


def build(src: Path) -> Graph:
    graph = Graph()
    files = sorted(p for p in src.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)
    for path in files:
        module = module_of(path.relative_to(src))
        if not is_assembly(module):
            graph.modules.add(module)
        elif module == "main" and path.name != "main.cpp":
            graph.problems.append(f"{path.relative_to(src)}: a source file directly in src/ (only main.cpp sits there)")

    for module in sorted(graph.modules):
        if not (src / public_header(module)).is_file():
            graph.problems.append(f"module {module} has no public header {public_header(module)}")

    for path in files:
        relative = path.relative_to(src)
        module = module_of(relative)
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            kind, include = match.groups()
            place = f"{relative}:{line_of(text, match.start())}"
            if kind == "<":
                if any(include.startswith(p) for p in FORBIDDEN_SYSTEM_INCLUDES):
                    who = module if is_assembly(module) else f"module {module}"
                    graph.problems.append(f"{place}: {who} includes the system header <{include}>")
                continue
            target = resolve(include, path, src, graph.modules)
            if target is None or target == module:
                continue
            graph.edges.setdefault((module, target), place)
            if is_assembly(module):
                continue
            if is_assembly(target):
                graph.problems.append(f"{place}: module {module} includes the assembly ({include})")
            elif include != public_header(target):
                graph.problems.append(
                    f"{place}: module {module} includes {include}, private to {target} "
                    f"(its public header is {public_header(target)})")
        for match in NAMESPACE.finditer(text):
            namespace = match.group(1)
            owner = owner_of(namespace, graph.modules)
            home_ok = module == owner or (owner == "lib" and is_assembly(module))
            if not home_ok:
                where = f"src/{owner}/" if owner != "lib" else "the assembly (src/lib/)"
                graph.problems.append(
                    f"{relative}:{line_of(text, match.start())}: namespace {namespace} belongs in {where}")

    for cycle in cycles(graph):
        steps = " -> ".join(cycle + [cycle[0]])
        places = ", ".join(graph.edges[(a, b)] for a, b in zip(cycle, cycle[1:] + [cycle[0]]))
        graph.problems.append(f"include cycle {steps} ({places})")
    return graph


def cycles(graph: Graph) -> list[list[str]]:
    """One cycle through each group of modules that reach each other."""
    following: dict[str, list[str]] = {}
    for a, b in sorted(graph.edges):
        if not is_assembly(a) and not is_assembly(b):
            following.setdefault(a, []).append(b)

    # Tarjan's strongly connected components, without recursion.
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    groups: list[list[str]] = []
    counter = 0
    for root in sorted(following):
        if root in index:
            continue
        work = [(root, 0)]
        while work:
            node, child = work.pop()
            if child == 0:
                index[node] = low[node] = counter
                counter += 1
                stack.append(node)
                on_stack.add(node)
            nexts = following.get(node, [])
            if child < len(nexts):
                work.append((node, child + 1))
                target = nexts[child]
                if target not in index:
                    work.append((target, 0))
                elif target in on_stack:
                    low[node] = min(low[node], index[target])
                continue
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])

    found = []
    for group in groups:
        members = set(group)
        # A shortest way back to the group's first module.
        start = group[0]
        paths = {start: [start]}
        queue = [start]
        cycle = None
        while queue and cycle is None:
            node = queue.pop(0)
            for target in following.get(node, []):
                if target == start:
                    cycle = paths[node]
                    break
                if target in members and target not in paths:
                    paths[target] = paths[node] + [target]
                    queue.append(target)
        found.append(cycle or group)
    return found


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--src", type=Path, default=Path(__file__).resolve().parent.parent / "src",
                        help="the source tree (default: src/ of this repository)")
    parser.add_argument("--quiet", action="store_true", help="print only broken rules")
    args = parser.parse_args()

    graph = build(args.src)
    if not args.quiet:
        for (a, b), place in sorted(graph.edges.items()):
            print(f"{a} -> {b}    ({place})")
    for problem in graph.problems:
        print(f"error: {problem}", file=sys.stderr)
    if graph.problems:
        print(f"{len(graph.problems)} include rule(s) broken", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
