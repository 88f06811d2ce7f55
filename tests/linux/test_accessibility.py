#!/usr/bin/python3
"""What a screen reader learns of the program, read over AT-SPI from
outside the process: the number as the label's name (Qt gives labels no
text interface; their text is their name), the names of
the fields and the labels that label them, a name change for every new
number, and one application of the process on the bus.

    test_accessibility.py VARTEL_RNG

Run inside tests/xsession under dbus-run-session: the session
bus starts the accessibility bus and its registry on demand. The program
runs as on GNOME with a screen reader on: Qt loads its GTK platform theme,
and GTK's own accessibility bridge is not turned off (tests/xsession turns it
off for the tools of its sessions).
"""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

from desktop_checks import TIMEOUT, Program, check, finish, wait_mapped, xtools

APPLICATION = "VartelRNG"
LOW, HIGH = 5, 1000000
# A draw every second, from a range wide enough that each shows a new number.
SETTINGS = f"[General]\nmin={LOW}\nmax={HIGH}\ninterval=1\n"
FIELDS = {"Range lower bound": str(LOW), "Range upper bound": str(HIGH), "Interval": "1",
          "Hotkey": "ctrl+alt+r"}
ROW_LABELS = {"Range": "Range lower bound", "Interval": "Interval", "Hotkey": "Hotkey",
              "Font Size": "Font Size"}


def screen_reader_on():
    """What a screen reader sets as it starts: toolkits then register with
    the accessibility bus by themselves."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                    "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"],
                   check=True, capture_output=True)


def applications_of(pid):
    return [app.name for app in pyatspi.Registry.getDesktop(0) if app is not None and app.get_process_id() == pid]


def find_application():
    # The bridge registers a moment after the window maps; AT-SPI sends no
    # event a client could wait on before it knows the application.
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APPLICATION:
                return app
        time.sleep(0.1)
    return None


def descendants(accessible):
    for child in accessible:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def is_number_in_range(text):
    return text.isdigit() and LOW <= int(text) <= HIGH


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def relation_targets(accessible, kind):
    return [relation.getTarget(i) for relation in accessible.getRelationSet()
            if relation.getRelationType() == kind for i in range(relation.getNTargets())]


def main():
    binary = os.path.abspath(sys.argv[1])
    session = xtools.Session()
    screen_reader_on()
    gnome = {"XDG_CURRENT_DESKTOP": "GNOME", "NO_AT_BRIDGE": None}
    program = Program([binary], env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", **gnome}, settings=SETTINGS)
    if wait_mapped(session, program) is None:
        return finish()
    with open(f"/proc/{program.proc.pid}/maps") as maps:
        check("Qt's GTK platform theme is in use, as on GNOME (qt6-gtk-platformtheme)", "libgtk-3" in maps.read())

    app = find_application()
    if not check("the program is on the accessibility bus", app is not None):
        program.close()
        return finish()
    everything = list(descendants(app))
    labels = [a for a in everything if a.getRole() == pyatspi.ROLE_LABEL]

    numbers = [a for a in labels if a.description == "Random number"]
    if check("one label is described as the random number", len(numbers) == 1, f"{len(numbers)} found"):
        number = numbers[0]
        check("its name is the number on the card", is_number_in_range(number.name), repr(number.name))
        check("it is showing", number.getState().contains(pyatspi.STATE_SHOWING))

    fields = {a.name: a for a in everything if a.getRole() == pyatspi.ROLE_TEXT}
    for name, value in FIELDS.items():
        if check(f"a field is named {name!r}", name in fields, f"fields {sorted(fields)}"):
            check(f"the field {name!r} holds {value!r}", text_of(fields[name]) == value,
                  repr(text_of(fields[name])))
    for label_text, field_name in ROW_LABELS.items():
        row = [a for a in labels if a.name == label_text]
        targets = relation_targets(row[0], pyatspi.RELATION_LABEL_FOR) if row else []
        check(f"the row label {label_text!r} labels {field_name!r}",
              [t.name for t in targets] == [field_name], f"targets {[t.name for t in targets]}")

    # Every draw reaches assistive technology as a change of the label's name.
    announced = []

    def on_name_change(event):
        if event.source.getRole() == pyatspi.ROLE_LABEL and event.source.description == "Random number":
            announced.append(event.source.name)
            if len(announced) >= 2:
                pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
    GLib.timeout_add_seconds(int(TIMEOUT), pyatspi.Registry.stop)
    pyatspi.Registry.start()
    check("each draw announces the new number", len(announced) >= 2 and all(map(is_number_in_range, announced))
          and announced[0] != announced[1], f"announced {announced}")

    # GTK's bridge registers while the program starts, long before now.
    apps = applications_of(program.proc.pid)
    check("the process is one application on the bus", apps == [APPLICATION], f"applications {apps}")

    status = program.close()
    check("closing through the window manager exits with status 0", status == 0, f"status {status}")
    session.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
