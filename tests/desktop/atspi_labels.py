#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# What a screen reader hears, read over the AT-SPI bus as Orca reads it: the named program's
# text fields, their names, labelled-by relations and the descriptions of doubtful values.
# Usage: atspi_labels.py PROGRAM NAME... ; a NAME ending in "!" must also carry a description,
# one ending in "=" has no label on screen and is known by its name alone.
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The program needs a moment to start and register on the bus.
DEADLINE_S = 20


def fields(node, found):
    try:
        role = node.get_role_name()
    except Exception:
        return
    if role == "text":
        labels = []
        for relation in node.get_relation_set():
            if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
                labels += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
        found[node.get_name()] = (labels, node.get_description())
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child:
            fields(child, found)


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app and app.get_name() == name:
            return app
    return None


def main():
    program, wanted = sys.argv[1], sys.argv[2:]
    end = time.monotonic() + DEADLINE_S
    found = {}
    while time.monotonic() < end:
        app = application(program)
        if app:
            found = {}
            fields(app, found)
            if all(w.rstrip("!=") in found for w in wanted):
                break
        time.sleep(0.5)
    failures = 0
    for want in wanted:
        name = want.rstrip("!=")
        if name not in found:
            print(f"{program}: no text field named {name!r}; named: {sorted(found)}")
            failures += 1
            continue
        labels, description = found[name]
        if not want.endswith("=") and not any(
            label.rstrip(":").startswith(name.split(" (")[0]) for label in labels
        ):
            print(f"{program}: {name!r} is labelled by {labels}")
            failures += 1
        if want.endswith("!") and not description:
            print(f"{program}: {name!r} has no description of its doubt")
            failures += 1
    print(f"{program}: {len(wanted) - failures} of {len(wanted)} checks hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
