#!/usr/bin/env python3
"""Checks that every file includes only headers of the libraries it links.

Every engine library has the repository root on its include path and is linked
whole, so an include of a library that is not among a target's links compiles
and links anyway, and the layers blur one line at a time. This reads the map a
configure writes (Layers.json in the build folder, see cmake/ZarvoLayers.cmake):
each target's folder, sources and declared links. A file belongs to the targets
that compile it, else to the target whose folder holds it most closely. A
quoted include of a file of the checkout is sound when the includer's target is
the header's own, links it (directly or through the public links of what it
links), or lists that one line in zarvo_allow_includes. The links themselves
must not form a cycle.

It also keeps docs/ARCHITECTURE.md's layer table and the Links line in the
head of each library's guide (a docs/*.md whose title names the library's
folder in backticks), which are written from the same links: --write-table
writes them; without it a stale one fails.

    scripts/check-layers.py BUILD_DIR               check (exit 1 on a fault)
    scripts/check-layers.py --write-table BUILD_DIR  rewrite the layer table
"""
import argparse
import json
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".inl", ".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
TOKEN = re.compile(r"[A-Za-z0-9_.+-]+(?:::[A-Za-z0-9_.+-]+)?")
# Targets that compile nothing of their own and link nothing one could include.
NOT_CODE = ("UTILITY", "GLOBAL_TARGET")
TABLE_BEGIN = "<!-- layer table: written by scripts/check-layers.py --write-table from the CMake links -->"
TABLE_END = "<!-- end of layer table -->"
TABLE_DOC = os.path.join("docs", "ARCHITECTURE.md")
# The product's own libraries; tools, tests and benchmarks sit on top of them.
TABLE_ROOTS = ("Runtime/", "Platform/", "Player/")
# Each guide of a library says what the library links, in its head.
GUIDE_LINKS_LABEL = "- **Links**"
GUIDE_LINKS = GUIDE_LINKS_LABEL + " (written from CMake): "


class Layers:
    def __init__(self, data):
        self.targets = {t["name"]: t for t in data["targets"]}
        self.links = {}      # name -> project targets it links, in declared order
        self.interface = {}  # name -> project targets its dependents link through it
        self.outside = {}    # name -> libraries from outside the project it links
        for name, t in self.targets.items():
            own = t["interface"] if t["type"] == "INTERFACE_LIBRARY" else t["links"]
            self.links[name], self.outside[name] = self._split(own)
            self.interface[name], _ = self._split(t["interface"])
            # The objects of an object library are linked as its sources.
            for item in t["links"]:
                if item.startswith("$<TARGET_OBJECTS:"):
                    objects = self._split([item])[0]
                    self.interface[name] += [o for o in objects if o not in self.interface[name]]
        self.reach = {name: self._reach(name) for name in self.targets}

    def _split(self, items):
        inside, outside = [], []
        for item in items:
            if item.startswith("::@"):
                continue  # CMake's marker of a link made from another folder
            names = TOKEN.findall(item) if item.startswith("$<") else [item]
            for n in names:
                if n in self.targets:
                    if n not in inside:
                        inside.append(n)
                elif not item.startswith("$<") or "::" in n:
                    outside.append(n)
        return inside, outside

    def _reach(self, name):
        seen, todo = set(), list(self.links[name])
        while todo:
            n = todo.pop()
            if n in seen:
                continue
            seen.add(n)
            todo.extend(self.interface[n])
            if self.targets[n]["type"] == "INTERFACE_LIBRARY":
                todo.extend(self.links[n])
        return seen

    def is_code(self, name):
        return self.targets[name]["type"] not in NOT_CODE

    def is_outside_library(self, name):
        # Built by the project from a copy of someone else's source (box2d).
        t = self.targets[name]
        return t["type"] not in ("INTERFACE_LIBRARY",) + NOT_CODE and not t["sources"] and \
            not any(item.startswith("$<TARGET_OBJECTS:") for item in t["links"])

    def engine_links(self, name):
        return [n for n in self.links[name] if self.is_code(n) and not self.is_outside_library(n)]

    def outside_links(self, name):
        names = [n for n in self.links[name] if self.is_outside_library(n)] + self.outside[name]
        shown = []
        for n in names:
            if n in ("Threads::Threads",):
                continue  # every library links it
            if n.startswith("PkgConfig::"):
                n = n.split("::", 1)[1].removeprefix("ZARVO_").lower()
            elif "::" in n:
                n = n.split("::", 1)[1]
            elif "/" in n:
                n = os.path.basename(n)
            if n not in shown:
                shown.append(n)
        return shown


class Files:
    """The checkout's sources and what each includes, read once."""

    def __init__(self, repo, layers):
        self.repo = repo
        self.includes = {}  # path -> [(line number, included path)]
        self.listed = {}    # path -> the targets that list it as a source
        for name, t in layers.targets.items():
            if layers.is_code(name):
                for s in t["sources"]:
                    self.listed.setdefault(s, []).append(name)

    def included_by(self, path):
        if path not in self.includes:
            found = []
            try:
                with open(os.path.join(self.repo, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m:
                            header = resolve(self.repo, path, m.group(1))
                            if header is not None:
                                found.append((number, header))
            except OSError:
                pass  # a source the build writes
            self.includes[path] = found
        return self.includes[path]


def resolve(repo, including, spelled):
    for candidate in (os.path.join(os.path.dirname(including), spelled), spelled):
        candidate = os.path.normpath(candidate)
        if not candidate.startswith("..") and os.path.isfile(os.path.join(repo, candidate)):
            return candidate
    return None  # a system header or one the build writes


def check_includes(repo, layers):
    """Each target's sources, and the headers no target lists that they reach
    (a program's helpers), include only headers of the target itself, of a
    target of the same folder (one library built several ways), of what the
    target links, or what an allowance names."""
    files = Files(repo, layers)
    faults = []
    used_allowances = set()
    checked = set()
    for target in sorted(layers.targets):
        t = layers.targets[target]
        if not layers.is_code(target):
            continue
        todo = [s for s in t["sources"] if s.endswith(SOURCE_SUFFIXES)]
        seen = set(todo)
        while todo:
            path = todo.pop()
            checked.add(path)
            for number, header in files.included_by(path):
                theirs = files.listed.get(header)
                if not theirs:
                    if header not in seen:
                        seen.add(header)
                        todo.append(header)
                    continue
                if target in theirs or layers.reach[target] & set(theirs) or \
                        any(layers.targets[o]["folder"] == t["folder"] for o in theirs):
                    continue
                pair = f"{path}>{header}"
                if pair in t["allowed"]:
                    used_allowances.add((target, pair))
                    continue
                links = ", ".join(layers.engine_links(target)) or "no library of the project"
                faults.append(f"{path}:{number}: {target} includes {header} of {' or '.join(sorted(theirs))}, "
                              f"which it does not link (it links {links})")
    for name, t in layers.targets.items():
        for pair in t["allowed"]:
            if (name, pair) not in used_allowances:
                including, header = pair.split(">", 1)
                faults.append(f"{t['folder']}/CMakeLists.txt: zarvo_allow_includes({name} {including} {header}) "
                              f"allows an include that is not there any more (or now follows a link): remove it")
    lines = sum(len(files.includes[p]) for p in checked)
    return sorted(set(faults)), len(checked), lines


def check_cycles(layers):
    faults = []
    state = {}

    def visit(name, path):
        state[name] = "open"
        for n in dict.fromkeys(layers.links[name] + layers.interface[name]):
            if state.get(n) == "open":
                cycle = path[path.index(n):] + [n]
                faults.append("the links form a cycle: " + " -> ".join(cycle))
            elif n not in state:
                visit(n, path + [n])
        state[name] = "done"

    for name in sorted(layers.targets):
        if name not in state:
            visit(name, [name])
    return faults


def layer_table(layers):
    rows = table_rows(layers)
    shown = set(rows)
    depth = {}

    def layer(name):
        if name not in depth:
            depth[name] = 0  # a cycle is reported by check_cycles
            below = [layer(n) for n in layers.engine_links(name) if n in shown]
            depth[name] = 1 + max(below) if below else 0
        return depth[name]

    rows.sort(key=lambda n: (-layer(n), n))
    out = ["| layer | library | folder | links | other libraries |", "|---|---|---|---|---|"]
    for n in rows:
        t = layers.targets[n]
        kind = {"EXECUTABLE": " (program)", "SHARED_LIBRARY": " (shared)", "MODULE_LIBRARY": " (module)",
                "INTERFACE_LIBRARY": " (interface)"}.get(t["type"], "")
        links = ", ".join(layers.engine_links(n)) or "-"
        other = ", ".join(layers.outside_links(n)) or "-"
        out.append(f"| {layer(n)} | {n}{kind} | `{t['folder']}` | {links} | {other} |")
    return "\n".join(out) + "\n"


def table_rows(layers):
    return [n for n, t in layers.targets.items()
            if layers.is_code(n) and t["type"] != "OBJECT_LIBRARY" and not layers.is_outside_library(n)
            and (t["folder"] + "/").startswith(TABLE_ROOTS)]


def guide_links(layers, title):
    """The Links line of a guide whose title names library folders in backticks
    ("# Meshes (`Runtime/Meshes`)"); None when it names none."""
    rows = table_rows(layers)
    parts = []
    for folder in re.findall(r"`([^`]+)`", title):
        for n in sorted(r for r in rows if layers.targets[r]["folder"] == folder.rstrip("/")):
            links = ", ".join(layers.engine_links(n)) or "no engine library"
            other = layers.outside_links(n)
            parts.append(f"`{n}` links {links}" + (f" (and {', '.join(other)})" if other else ""))
    return f"{GUIDE_LINKS}" + "; ".join(parts) + "." if parts else None


def check_guides(repo, layers, write, build_dir="BUILD_DIR"):
    faults = []
    folder = os.path.join(repo, "docs")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if not name.endswith(".md"):
            continue
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        expected = guide_links(layers, lines[0])
        if expected is None:
            continue
        at = [i for i, line in enumerate(lines) if line.startswith(GUIDE_LINKS_LABEL)]
        doc = f"docs/{name}"
        if len(at) != 1:
            faults.append(f"{doc}: a guide of a library has one line starting '{GUIDE_LINKS_LABEL}' in its head "
                          f"(it has {len(at)})")
        elif lines[at[0]] != expected:
            if write:
                lines[at[0]] = expected
                with open(path, "w", encoding="utf-8") as f:
                    f.write("\n".join(lines))
                print(f"check-layers: wrote the Links line of {doc}")
            else:
                faults.append(f"{doc}:{at[0] + 1}: the Links line differs from the CMake links; rewrite it with "
                              f"scripts/check-layers.py --write-table {build_dir}")
    return faults


def table_span(text):
    begin, end = text.find(TABLE_BEGIN), text.find(TABLE_END)
    if begin < 0 or end < begin:
        return None
    return begin + len(TABLE_BEGIN) + 1, end


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", help="a configured build folder (it holds Layers.json)")
    parser.add_argument("--write-table", action="store_true", help=f"rewrite {TABLE_DOC}'s layer table")
    parser.add_argument("--repo", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the checkout (default: the one holding this script)")
    args = parser.parse_args()
    map_file = os.path.join(args.build_dir, "Layers.json")
    try:
        with open(map_file, encoding="utf-8") as f:
            layers = Layers(json.load(f))
    except (OSError, ValueError, KeyError) as e:
        print(f"check-layers: cannot read {map_file} ({e}); configure the build folder first", file=sys.stderr)
        return 2

    doc = os.path.join(args.repo, TABLE_DOC)
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    span = table_span(text)
    if span is None:
        print(f"check-layers: {TABLE_DOC} has no layer table between '{TABLE_BEGIN}' and '{TABLE_END}'",
              file=sys.stderr)
        return 2
    table = layer_table(layers)
    if args.write_table:
        if text[span[0]:span[1]] != table:
            with open(doc, "w", encoding="utf-8") as f:
                f.write(text[:span[0]] + table + text[span[1]:])
            print(f"check-layers: wrote the layer table of {TABLE_DOC}")
        return 1 if check_guides(args.repo, layers, True) else 0

    faults, files, lines = check_includes(args.repo, layers)
    faults += check_cycles(layers)
    faults += check_guides(args.repo, layers, False, args.build_dir)
    if text[span[0]:span[1]] != table:
        faults.append(f"{TABLE_DOC}: the layer table differs from the CMake links; rewrite it with "
                      f"scripts/check-layers.py --write-table {args.build_dir}")
    for fault in faults:
        print(fault)
    print(f"check-layers: {lines} includes of the checkout's headers in {files} files of the configured targets: "
          f"{len(faults)} fault{'' if len(faults) == 1 else 's'}" if faults else
          f"check-layers: {lines} includes of the checkout's headers in {files} files of the configured targets "
          f"follow the links")
    if any("which it does not link" in fault or "form a cycle" in fault for fault in faults):
        print("An include of another library's header needs a link to that library (the DEPS of the "
              "includer's CMakeLists.txt), and links only go down the layers: see CONTRIBUTING.md.")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
