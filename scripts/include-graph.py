#!/usr/bin/env python3
"""Prints which module of src/ includes which (a header and its source are one
module) and fails on an include against the layers or on a cycle.

Layers, lowest first: platform/ and gui/, core/, app/, ui/, main (and the
installers' entries beside it). A module may
include its own layer or a lower one."""
import re
import sys
from pathlib import Path

# The installers' helpers are entries of their own, beside main.
LAYERS = {"platform": 0, "gui": 0, "core": 1, "app": 2, "ui": 3, "main": 4, "msi_action": 4,
          "setup_check": 4}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer(module):
    return LAYERS[module.split("/")[0]]


def graph(src):
    edges = {}
    for path in sorted(list(src.rglob("*.h")) + list(src.rglob("*.cpp"))):
        module = str(path.relative_to(src).with_suffix(""))
        targets = edges.setdefault(module, set())
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = str(Path(name).with_suffix(""))
            if target != module and (src / name).exists():
                targets.add(target)
    return edges


def cycle(edges):
    state = {}

    def visit(module, trail):
        state[module] = "open"
        for target in sorted(edges.get(module, ())):
            if state.get(target) == "open":
                return trail[trail.index(target):] + [target]
            if target not in state:
                found = visit(target, trail + [target])
                if found:
                    return found
        state[module] = "done"
        return None

    for module in sorted(edges):
        if module not in state:
            found = visit(module, [module])
            if found:
                return found
    return None


def main():
    src = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "src")
    edges = graph(src)
    for module, targets in sorted(edges.items()):
        print(f"{module} -> {', '.join(sorted(targets))}" if targets else module)
    failed = False
    for module, targets in sorted(edges.items()):
        for target in sorted(targets):
            if module.split("/")[0] in LAYERS and target.split("/")[0] in LAYERS:
                if layer(target) > layer(module):
                    print(f"against the layers: {module} includes {target}", file=sys.stderr)
                    failed = True
    found = cycle(edges)
    if found:
        print("include cycle: " + " -> ".join(found), file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
