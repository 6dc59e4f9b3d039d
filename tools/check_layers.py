#!/usr/bin/env python3
"""Checks who includes whom among the product's folders.

The folders are layered: a file may include files of its own folder and of
the folders below its own, never of a folder above it, and the folders form
no cycle. The emulator is the printer, apart from the updater: it includes
only the platform layer and itself. Prints the folders' include graph (one
line per arrow, with the number of includes) and every include that breaks a
rule; exits 1 when there is one.

  tools/check_layers.py [--root DIR] [--dot]
"""
import argparse
import pathlib
import re
import sys

# Top to bottom. Folders on one row may include each other's headers only
# where ALLOWED_SIDEWAYS says so.
LAYERS = [
    ["app"],
    ["update"],
    ["ui"],
    ["printer", "images"],
    ["res", "diag"],
    ["platform"],
]
# The emulator stands apart: it is the printer, written from the protocol's
# byte tables, and shares nothing with the updater but the platform layer.
APART = {"emulator": {"platform"}}
ALLOWED_SIDEWAYS = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = ("*.h", "*.cpp", "*.c", "*.inc")


def folder_of(path):
    return path.split("/", 1)[0]


def rank_of(folder):
    for rank, row in enumerate(LAYERS):
        if folder in row:
            return rank
    return None


def collect(root):
    folders = [f for row in LAYERS for f in row] + list(APART)
    arrows = {}
    for folder in folders:
        for pattern in SOURCES:
            for path in sorted((root / folder).rglob(pattern)):
                text = path.read_text(encoding="utf-8", errors="replace")
                for included in INCLUDE.findall(text):
                    target = folder_of(included)
                    if target == folder or target not in folders:
                        continue
                    arrows.setdefault((folder, target), []).append(
                        f"{path.relative_to(root)} includes {included}")
    return arrows


def breaks(source, target):
    if source in APART:
        return target not in APART[source]
    if target in APART:
        return True
    s, t = rank_of(source), rank_of(target)
    if s == t:
        return (source, target) not in ALLOWED_SIDEWAYS
    return t < s


def cycles(arrows):
    graph = {}
    for source, target in arrows:
        graph.setdefault(source, set()).add(target)
    found = set()

    def visit(node, path):
        for nxt in sorted(graph.get(node, ())):
            if nxt in path:
                cycle = path[path.index(nxt):]
                # Each cycle once, told from its smallest folder.
                first = cycle.index(min(cycle))
                found.add(tuple(cycle[first:] + cycle[:first] + [min(cycle)]))
            else:
                visit(nxt, path + [nxt])

    for start in sorted(graph):
        visit(start, [start])
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent, type=pathlib.Path)
    parser.add_argument("--dot", action="store_true", help="print the graph in Graphviz's dot language")
    args = parser.parse_args()

    arrows = collect(args.root)
    bad = {arrow: files for arrow, files in arrows.items() if breaks(*arrow)}
    loops = cycles(arrows)
    if args.dot:
        print("digraph includes {")
        for (source, target), files in sorted(arrows.items()):
            style = ' [color=red, label="back up"]' if (source, target) in bad else ""
            print(f'  "{source}" -> "{target}"{style}; // {len(files)}')
        print("}")
    else:
        for (source, target), files in sorted(arrows.items()):
            mark = "  BREAKS THE LAYERS" if (source, target) in bad else ""
            print(f"{source} -> {target}: {len(files)} includes{mark}")
    print(f"arrows back up: {len(bad)}, cycles: {len(loops)}")
    for files in bad.values():
        for line in files:
            print(f"  {line}", file=sys.stderr)
    for loop in loops:
        print(f"  cycle: {' -> '.join(loop)}", file=sys.stderr)
    return 1 if bad or loops else 0


if __name__ == "__main__":
    sys.exit(main())
