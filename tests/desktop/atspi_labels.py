#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# What a screen reader hears, read over the AT-SPI bus as Orca reads it: the named program's
# text fields, their names, labelled-by relations, the descriptions of doubtful values and, where
# asked, their text.
# Usage: atspi_labels.py PROGRAM CHECK...   where a CHECK is
#   NAME          a text field of that name, labelled by a label that starts with it
#   NAME!         the same, and it carries a description (why its value is doubtful)
#   NAME=         a field without a label on screen, known by its name alone
#   NAME:=TEXT    the same as NAME, and the field shows TEXT
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The program needs a moment to start, register on the bus and fill its fields.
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
                labels += [
                    relation.get_target(i).get_name() for i in range(relation.get_n_targets())
                ]
        found[node.get_name()] = (labels, node.get_description(), Atspi.Text.get_text(node, 0, -1))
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


def failures(program, checks, found):
    failed = []
    for check in checks:
        text = None
        if ":=" in check:
            check, text = check.split(":=", 1)
        name = check.rstrip("!=")
        if name not in found:
            failed.append(f"{program}: no text field named {name!r}; named: {sorted(found)}")
            continue
        labels, description, shown = found[name]
        if not check.endswith("=") and not any(
            label.rstrip(":").startswith(name.split(" (")[0]) for label in labels
        ):
            failed.append(f"{program}: {name!r} is labelled by {labels}")
        if check.endswith("!") and not description:
            failed.append(f"{program}: {name!r} has no description of its doubt")
        if text is not None and shown != text:
            failed.append(f"{program}: {name!r} shows {shown!r}, not {text!r}")
    return failed


def main():
    program, checks = sys.argv[1], sys.argv[2:]
    end = time.monotonic() + DEADLINE_S
    failed = [f"{program}: not on the AT-SPI bus"]
    while failed and time.monotonic() < end:
        app = application(program)
        if app:
            found = {}
            fields(app, found)
            failed = failures(program, checks, found)
        if failed:
            time.sleep(0.5)
    for line in failed:
        print(line)
    print(f"{program}: {len(checks) - len(failed)} of {len(checks)} checks hold")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
