#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads the accessible tree of one running program over the accessibility bus, as a screen
# reader does (pyatspi, the library Orca uses), and prints it as JSON: for each node its role,
# name, description, states, the names of the labels it is labelled by, and its children.
# Usage: atspi_reader.py PID [SECONDS]. Waits until the program has a shown window on the bus.
import json
import sys
import time

import pyatspi

MAX_DEPTH = 40
MAX_CHILDREN = 60


def node(accessible, depth=0):
    states = sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates())
    labels = []
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            labels += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    children = []
    if depth < MAX_DEPTH:
        for i in range(min(accessible.childCount, MAX_CHILDREN)):
            child = accessible.getChildAtIndex(i)
            if child is not None:
                children.append(node(child, depth + 1))
    return {
        "role": accessible.getRoleName(),
        "name": accessible.name or "",
        "description": accessible.description or "",
        "states": states,
        "labelledBy": labels,
        "children": children,
    }


def find(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None and window.getState().contains(pyatspi.STATE_SHOWING):
                return app
    return None


def main():
    pid = int(sys.argv[1])
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 30.0)
    while time.monotonic() < deadline:
        app = find(pid)
        if app is not None:
            print(json.dumps(node(app), ensure_ascii=False))
            return 0
        time.sleep(0.2)
    print("atspi_reader: no program with process id %d on the accessibility bus" % pid, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
