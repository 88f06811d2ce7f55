#!/usr/bin/python3
"""The hotkey on KWin Wayland with a native Wayland client focused, through
the desktop portal: the card runs on XWayland, whose own key grabs would see
nothing while weston-terminal has the keyboard.

    test_kwin_hotkey.py VARTEL_RNG KWIN_INPUT

Run inside tests/wayland/portal_session.sh kwin. Keys and pointer go through
KWin's fake-input protocol (KWIN_INPUT, tests/wayland/kwin_input.cpp); draws
are counted from the number label's name changes on the accessibility bus.

- each Ctrl+Alt+R draws exactly one number, and the hotkey field shows no
  problem;
- the hotkey edited in the panel to Ctrl+Alt+T: the desktop is asked once
  and either moves the binding or keeps the user's first one (Plasma 5.27
  and 6.7 keep it); the field says which, and exactly the keys it names
  draw;
- the key daemon has one shortcut group for the program, named for it,
  whatever was asked;
- the portal (frontend and KDE's backend) killed: the field tells why the
  hotkey is limited and the program runs on; the portal started again: the
  hotkey is bound again and draws;
- closed through the window manager, the program exits with status 0 and
  its shortcut is no longer active in KWin's key daemon;
- started again, it binds without opening the desktop's shortcut settings
  (KDE's backend runs xdg-open for each BindShortcuts), and draws.
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import card  # noqa: E402
from xsession import xtools  # noqa: E402
from card import QUIET, Home, Program, check  # noqa: E402
from test_hotkey import Draws, Run  # noqa: E402

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

KGLOBALACCEL = "org.kde.kglobalaccel"
ASKING = "The desktop is asking you to allow the hotkey"


class FakeInput:
    """One client of kwin_input for the whole test, started before the
    program: KWin makes an input device of each client, and Qt 6.8's xcb
    platform crashes on XWayland's news of a new one."""

    def __init__(self, tool):
        self.proc = subprocess.Popen([tool, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def __call__(self, *args):
        self.proc.stdin.write(" ".join(map(str, args)) + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if answer != "done":
            raise RuntimeError(f"kwin_input {' '.join(map(str, args))}: {answer or 'ended'}")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def click(tool, position, button):
    """Moves the pointer to position and clicks there. KWin hands the
    pointer to XWayland's window a moment after the move, on XWayland's own
    time, and a click before that goes elsewhere: the click waits a little
    in the same client. The pointer comes from elsewhere, so that KWin sees
    it enter the window even when it was there already before other windows
    opened (and not from a corner, where KWin opens its overview)."""
    x, y = position
    tool("move", 100, 100, "wait", 100, "move", x, y, "wait", 300, "click", button)


def walk(accessible):
    yield accessible
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def dialog_button(name):
    """The showing push button `name` of another program's dialog (GNOME's
    "Add Keyboard Shortcuts", Plasma 6.7's "Global Shortcuts Requested"),
    or None."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or "vartel" in (app.get_name() or "").lower():
                continue
            for accessible in walk(app):
                if (accessible.get_role() == Atspi.Role.PUSH_BUTTON and accessible.get_name() == name
                        and accessible.get_state_set().contains(Atspi.StateType.SHOWING)):
                    return accessible
        except GLib.Error:
            continue
    return None


def press_dialog_button(name):
    button = card.poll(lambda: dialog_button(name))
    if button is None:
        return False
    return button.get_action_iface().do_action(0)


def field_settled(program, condition, timeout=card.TIMEOUT):
    """The field's text once condition(text) holds, after the desktop's
    answer: an empty field says nothing until then. The program waits 5 s
    for it before the field says that the desktop is asking (Plasma 6.7
    shows a dialog before it binds); the dialog is answered with OK."""
    asking = wait_field(program, lambda text: text.startswith(ASKING), 6.5)
    if asking.startswith(ASKING):
        print("# the desktop asks first; its dialog is answered with OK")
        check("the desktop's dialog shows an OK button, which is pressed", press_dialog_button("OK"))
        check("... and the dialog is gone", card.poll(lambda: dialog_button("OK") is None, 5))
    return wait_field(program, condition, timeout)


def bus_owner_pid(name):
    """The process owning a name on the session bus, or None."""
    result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                             "--object-path", "/org/freedesktop/DBus", "--method",
                             "org.freedesktop.DBus.GetConnectionUnixProcessID", name],
                            capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return int(result.stdout.strip().strip("(),").split()[-1])


def program_groups():
    """The shortcut groups ("components") of KWin's key daemon that belong to
    the program: KDE's backend names them after the application id, or
    after the portal session ("token_" before it in Plasma 6)."""
    result = subprocess.run(["gdbus", "call", "--session", "--dest", KGLOBALACCEL, "--object-path", "/kglobalaccel",
                             "--method", "org.kde.KGlobalAccel.allComponents"], capture_output=True, text=True)
    names = [path.rsplit("/", 1)[-1] for path in result.stdout.replace("'", " ").split() if "/component/" in path]
    return [name for name in names if "vartelrng" in name.lower()]


def component_active(name):
    result = subprocess.run(["gdbus", "call", "--session", "--dest", KGLOBALACCEL, "--object-path",
                             f"/component/{name}", "--method", "org.kde.kglobalaccel.Component.isActive"],
                            capture_output=True, text=True)
    return result.returncode == 0 and "true" in result.stdout


def settings_pages_opened():
    """How often the session's dummy xdg-open ran."""
    try:
        with open(os.path.join(os.environ["VARTEL_PORTAL_SESSION"], "xdg-open.log")) as f:
            return len(f.readlines())
    except OSError:
        return 0


def bound_keys(problem, asked):
    """The keys that draw, as the field tells: those asked for, or those
    the desktop kept ("The desktop bound the draw to Ctrl+Alt+R instead")."""
    marker = "bound the draw to "
    if marker not in problem:
        return asked
    return problem.split(marker, 1)[1].split(" instead", 1)[0].lower()


class Terminal:
    """A native Wayland client that takes the keyboard focus."""

    started = []

    def __init__(self, session, program):
        self.proc = subprocess.Popen(["weston-terminal"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        Terminal.started.append(self)
        # KWin gives a new window the focus; XWayland then has none.
        self.focused = session.wait_until(lambda: not program_focused(session, program), card.TIMEOUT,
                                          "the native client to take the focus", program.alive)

    @classmethod
    def stop_all(cls):
        while cls.started:
            terminal = cls.started.pop()
            terminal.proc.kill()
            terminal.proc.wait()


def program_focused(session, program):
    focus = session.d.get_input_focus().focus
    focused = getattr(focus, "id", focus)
    return focused == program.win.id or focused in [w.id for w in program.win.query_tree().children]


def hotkey_field(program):
    return program.control("hotkey")


def field_problem(program):
    """The hotkey field's reason why it doesn't (fully) work; "" when it does."""
    return hotkey_field(program).get_description() or ""


def wait_field(program, condition, timeout=card.TIMEOUT):
    """The field's problem text once condition(text) holds, or the last one
    seen when the time is up."""
    seen = [None]

    def ready():
        seen[0] = field_problem(program)
        return condition(seen[0])

    card.poll(ready, timeout)
    return seen[0]


def presses(tool, draws, keys, expected):
    """Taps each of keys in turn, and returns how many draws they made
    once `expected` have come (or the wait ran out) and the count stayed
    put."""
    start = draws.count
    for key in keys:
        tool("tap", key)
    draws.wait(start + expected)
    return draws.settle() - start


def start_portal():
    """Starts the portal's frontend again as the session did; the bus
    starts KDE's backend when the frontend asks for it."""
    path = None
    with open("/usr/share/dbus-1/services/org.freedesktop.portal.Desktop.service") as f:
        for line in f:
            if line.startswith("Exec="):
                path = line.split("=", 1)[1].split()[0]
    subprocess.Popen([path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=False)


def checks(session, binary, tool, draws):
    home = Home(card.store_text(**QUIET))
    program = Run(session, binary, home)
    check("the program printed nothing at the start", program.output() == [], program.output())
    problem = field_settled(program, lambda text: text == "", 15)
    check("the hotkey field shows no problem", problem == "", problem)

    terminal = Terminal(session, program)
    check("a native Wayland client has the keyboard focus", terminal.focused)
    count = presses(tool, draws, ["ctrl+alt+r"] * 3, 3)
    check("with weston-terminal focused, each Ctrl+Alt+R draws exactly one number", count == 3,
          f"three presses drew {count}")

    # The panel opened with a right click on the card, the hotkey typed
    # over the field's text.
    before = program.geometry()
    click(tool, Program.centre(program.number_label()), "right")
    program.wait_geometry(lambda g: g[2:] != before[2:], "the window to refit to the panel")
    # Where the field ends up once the window has stopped moving.
    last = [None]

    def settled():
        box = Program.extents(hotkey_field(program))
        steady = box == last[0]
        last[0] = box
        return steady and hotkey_field(program).get_state_set().contains(Atspi.StateType.SHOWING)

    if not check("a right click on the card opens the panel", card.poll(settled)):
        return
    click(tool, Program.centre(hotkey_field(program)), "left")
    if not check("the hotkey field takes the focus",
                 card.poll(lambda: hotkey_field(program).get_state_set().contains(Atspi.StateType.FOCUSED))):
        return
    tool("tap", "ctrl+a", "type", "ctrl+alt+t")
    check("the store takes the typed hotkey", home.wait_stored("hotkey", "ctrl+alt+t"),
          home.settings().get("hotkey"))
    # The portal is asked once the typing has paused for a second.
    time.sleep(1.5)
    problem = field_settled(program, lambda text: text == "" or "bound the draw to" in text, 15)
    check("the edited hotkey's field shows no problem, or names the keys the desktop kept",
          problem == "" or "bound the draw to Ctrl+Alt+R instead" in problem, problem)
    keys = bound_keys(problem, "ctrl+alt+t")
    other = "ctrl+alt+r" if keys == "ctrl+alt+t" else "ctrl+alt+t"
    print(f"# after the edit the desktop binds {keys}")

    Terminal(session, program)
    count = presses(tool, draws, [other, other, keys], 1)
    check(f"then {keys} draws and {other} does not", count == 1, f"two {other} and one {keys} drew {count}")
    groups = program_groups()
    check("the key daemon has one shortcut group for the program, named for it", len(groups) == 1, groups)
    print(f"# the program's shortcut groups: {groups}")

    # The portal goes away, frontend and backend: the field says so.
    for name in ("org.freedesktop.impl.portal.desktop.kde", "org.freedesktop.portal.Desktop"):
        pid = bus_owner_pid(name)
        if pid:
            os.kill(pid, signal.SIGKILL)
    problem_before = problem
    problem = wait_field(program, lambda text: "stopped" in text)
    check("with the portal gone, the field tells why the hotkey is limited", "stopped" in problem, problem)
    check("and the program runs on", program.alive())
    start_portal()
    problem = field_settled(program, lambda text: text == problem_before)
    check("the portal started again binds the hotkey again", problem == problem_before, problem)
    count = presses(tool, draws, [keys], 1)
    check(f"and {keys} draws one number again", count == 1, f"one press drew {count}")

    groups = program_groups()
    check("KWin's key daemon has the shortcut active", groups and component_active(groups[0]), groups)
    subprocess.run(["wmctrl", "-c", card.TITLE], check=True)
    status = program.finish()
    check("closed by the window manager, the program exits with status 0", status == 0, f"status {status}")
    released = card.poll(lambda: not any(component_active(group) for group in program_groups()), 5)
    if not released and groups == ["org_vartelrng_VartelRNG"]:
        # Plasma 6.7 keeps a group named after an application active once
        # the application's session has closed.
        print("# the desktop keeps the program's own group active after the close")
    else:
        check("closing the window released the shortcut", released)

    opened = settings_pages_opened()
    program = Run(session, binary, home)
    problem = wait_field(program, lambda text: text == problem_before, 10)
    check("started again, the field is as before", problem == problem_before, problem)
    Terminal(session, program)
    count = presses(tool, draws, [keys], 1)
    check(f"and {keys} draws", count == 1, f"one press drew {count}")
    check("a start opens no shortcut settings page", settings_pages_opened() == opened,
          f"xdg-open ran {settings_pages_opened() - opened} times")


def main():
    binary, tool = map(os.path.abspath, sys.argv[1:3])
    if not os.environ.get("WAYLAND_DISPLAY"):
        print("run inside tests/wayland/portal_session.sh kwin")
        return 2
    # The XWayland card, asked for as a user would: where LayerShellQt is
    # there, the compositor's overlay layer would have the card otherwise.
    os.environ["QT_QPA_PLATFORM"] = "xcb"
    draws = Draws()
    session = xtools.Session()
    keys = FakeInput(tool)
    try:
        Program.guarded("the hotkey on KWin Wayland", checks, session, binary, keys, draws)
    finally:
        Terminal.stop_all()
        keys.close()
        session.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
