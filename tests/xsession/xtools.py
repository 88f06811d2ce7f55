"""X11 helpers on top of python3-xlib: one connection to a session's
server, with waits driven by X events (selection-owner changes, property
changes, map notifications): each wait re-checks its condition whenever
the server reports something, and gives up after a deadline.
"""

import argparse
import os
import select
import time

from Xlib import X, Xatom, display as xdisplay
from Xlib.error import BadWindow, XError
from Xlib.ext import xfixes

DEFAULT_TIMEOUT = 20.0


class Timeout(Exception):
    pass


def command_line(doc, screenshot=False):
    """A desktop test's command line: the program's binary and, with
    screenshot, an optional --screenshot PNG; paths made absolute."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("binary")
    if screenshot:
        parser.add_argument("--screenshot", metavar="PNG")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    if screenshot and args.screenshot:
        args.screenshot = os.path.abspath(args.screenshot)
    return args


def process_alive(pid):
    """True while the process runs; an unreaped (zombie) child has ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def open_display(name=None, xauthority=None):
    """An Xlib connection to the server named (by default $DISPLAY), with
    the cookie from xauthority (by default $XAUTHORITY). python-xlib reads
    the cookie's file from the environment only, when it connects."""
    if xauthority is None:
        return xdisplay.Display(name)
    saved = os.environ.get("XAUTHORITY")
    os.environ["XAUTHORITY"] = xauthority
    try:
        return xdisplay.Display(name)
    finally:
        if saved is None:
            del os.environ["XAUTHORITY"]
        else:
            os.environ["XAUTHORITY"] = saved


class Session:
    """One connection to the X server named by $DISPLAY (or name)."""

    def __init__(self, name=None, xauthority=None):
        self.d = open_display(name, xauthority)
        self.root = self.d.screen().root
        self.root.change_attributes(
            event_mask=X.PropertyChangeMask | X.SubstructureNotifyMask)
        self._has_xfixes = self.d.has_extension("XFIXES")
        if self._has_xfixes:
            self.d.xfixes_query_version()
        self.d.sync()

    def close(self):
        self.d.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def atom(self, name):
        return self.d.intern_atom(name)

    def atom_name(self, atom):
        return self.d.get_atom_name(atom)

    # Waiting -------------------------------------------------------------

    def wait_until_still(self, geometry, timeout=DEFAULT_TIMEOUT, alive=None):
        """Returns geometry() once two readings 0.2 s apart agree: a window
        the program moves in steps (a panel that would leave the screen)
        has then come to rest."""
        last = [None]

        def settled():
            now = geometry()
            same = now == last[0]
            last[0] = now
            if not same:
                time.sleep(0.2)
            return same and now
        return self.wait_until(settled, timeout, "the window to hold still", alive)

    def wait_until(self, condition, timeout=DEFAULT_TIMEOUT, what="condition",
                   alive=None):
        """Returns condition()'s first truthy result.

        The condition is evaluated at once and again after every batch of X
        events; a short wake-up bound covers changes the server does not
        report to this client (for instance a process that exits). When
        alive() turns false, the wait fails without waiting for the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            result = condition()
            if result:
                return result
            if alive is not None and not alive():
                raise Timeout(f"the process ended while waiting for {what}")
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise Timeout(f"timed out after {timeout:g} s waiting for {what}")
            if self.d.pending_events() == 0:
                select.select([self.d.fileno()], [], [], min(remaining, 0.25))
            while self.d.pending_events():
                self.d.next_event()

    def selection_owner(self, selection):
        owner = self.d.get_selection_owner(self.atom(selection))
        return owner if owner and owner != X.NONE else None

    def wait_selection_owner(self, selection, timeout=DEFAULT_TIMEOUT, alive=None):
        """Waits until some client owns the selection (e.g. WM_S0)."""
        if self._has_xfixes:
            self.d.xfixes_select_selection_input(
                self.root, self.atom(selection),
                xfixes.XFixesSetSelectionOwnerNotifyMask)
            self.d.sync()
        return self.wait_until(lambda: self.selection_owner(selection),
                               timeout, f"an owner of {selection}", alive)

    def root_property(self, name, type_=X.AnyPropertyType):
        prop = self.root.get_full_property(self.atom(name), type_)
        return prop.value if prop is not None else None

    def wait_root_property(self, name, timeout=DEFAULT_TIMEOUT, alive=None):
        return self.wait_until(
            lambda: (v := self.root_property(name)) is not None and len(v) > 0 and v,
            timeout, f"root property {name}", alive)

    # Windows -------------------------------------------------------------

    def window(self, wid):
        return self.d.create_resource_object("window", wid)

    def client_list(self):
        value = self.root_property("_NET_CLIENT_LIST", Xatom.WINDOW)
        return [self.window(w) for w in value] if value is not None else []

    def title(self, win):
        try:
            prop = win.get_full_property(self.atom("_NET_WM_NAME"),
                                         self.atom("UTF8_STRING"))
            if prop is not None:
                value = prop.value
                return value.decode() if isinstance(value, bytes) else value
            name = win.get_wm_name()
            return name.decode() if isinstance(name, bytes) else name
        except (BadWindow, XError):
            return None

    def find_managed(self, title):
        """The managed (listed by the window manager) client window with
        this title, or None. Without a window manager, which lists nothing,
        the top-level window with this title."""
        clients = self.client_list() if self.root_property("_NET_SUPPORTED", Xatom.ATOM) is not None \
            else self.root.query_tree().children
        for win in clients:
            if self.title(win) == title:
                return win
        return None

    def is_viewable(self, win):
        try:
            return win.get_attributes().map_state == X.IsViewable
        except (BadWindow, XError):
            return False

    def wait_mapped(self, title, timeout=DEFAULT_TIMEOUT, alive=None):
        """Waits until a window with this title is managed and viewable."""
        def found():
            win = self.find_managed(title)
            if win is None or not self.is_viewable(win):
                return None
            return win
        return self.wait_until(found, timeout, f"window {title!r} to be mapped", alive)

    def wait_gone(self, title, timeout=DEFAULT_TIMEOUT):
        return self.wait_until(lambda: self.find_managed(title) is None,
                               timeout, f"window {title!r} to go away")

    def atoms_property(self, win, name):
        prop = win.get_full_property(self.atom(name), Xatom.ATOM)
        return [self.atom_name(a) for a in prop.value] if prop is not None else []

    def cardinals_property(self, win, name):
        prop = win.get_full_property(self.atom(name), X.AnyPropertyType)
        return list(prop.value) if prop is not None else None

    def root_geometry(self, win):
        """(x, y, width, height) of the window in root coordinates."""
        geom = win.get_geometry()
        origin = win.translate_coords(self.root, 0, 0)
        return (-origin.x, -origin.y, geom.width, geom.height)

    def frame_of(self, win):
        """The window manager's frame: the child of the root that holds win."""
        current = win
        while True:
            tree = current.query_tree()
            if tree.parent == self.root or tree.parent.id == self.root.id:
                return current
            current = tree.parent

    def add_taskbar(self, height):
        """A dock along the bottom edge that reserves `height` pixels, as a
        desktop's panel does; the window manager takes it out of the work
        area. It stays while this connection is open."""
        width, screen_height = self.screen_size()
        dock = self.root.create_window(0, screen_height - height, width, height, 0,
                                       self.d.screen().root_depth, X.InputOutput, X.CopyFromParent,
                                       background_pixel=self.d.screen().black_pixel)
        dock.change_property(self.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                             [self.atom("_NET_WM_WINDOW_TYPE_DOCK")])
        # left, right, top, bottom, then the start and end of each along its edge
        dock.change_property(self.atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32,
                             [0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1])
        dock.change_property(self.atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, [0, 0, 0, height])
        dock.map()
        self.d.sync()
        expected = (0, 0, width, screen_height - height)
        self.wait_until(lambda: self.work_area() == expected, DEFAULT_TIMEOUT,
                        "the work area to leave room for the dock")
        return expected

    def work_area(self):
        """The first desktop's _NET_WORKAREA as (x, y, width, height)."""
        value = self.root_property("_NET_WORKAREA", Xatom.CARDINAL)
        return tuple(value[:4]) if value is not None and len(value) >= 4 else None

    def screen_size(self):
        s = self.d.screen()
        return s.width_in_pixels, s.height_in_pixels

    def pixels(self, x, y, width, height):
        """The screen's pixels in a rectangle as rows of (r, g, b)."""
        image = self.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        if isinstance(data, str):
            data = data.encode("latin-1")
        stride = len(data) // height
        rows = []
        for row in range(height):
            line = data[row * stride: row * stride + width * 4]
            # 24-bit depth in 32-bit little-endian pixels: B, G, R, pad.
            rows.append([(line[i + 2], line[i + 1], line[i])
                         for i in range(0, width * 4, 4)])
        return rows

    def pixel(self, x, y):
        return self.pixels(x, y, 1, 1)[0][0]


def close_enough(a, b, tolerance):
    """Whether two colours (or points) differ by at most tolerance in each part."""
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


DEFAULT_BACKGROUND = "#4682b4"


def background():
    """The colour of this session's desktop (XSESSION_BACKGROUND) as (r, g, b)."""
    return parse_colour(os.environ.get("XSESSION_BACKGROUND", DEFAULT_BACKGROUND))


def parse_colour(text):
    text = text.lstrip("#")
    if len(text) != 6:
        raise ValueError(f"colour must be #rrggbb, not {text!r}")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def set_background(session, rgb):
    """Fills the desktop with one colour.

    The colour goes into a root pixmap published as _XROOTPMAP_ID and
    _XSETROOT_ID, which is where compositors take the desktop from (a plain
    root background colour is ignored by them). The pixmap is kept after
    this client disconnects and lives as long as the server."""
    d, root = session.d, session.root
    screen = d.screen()
    width, height = screen.width_in_pixels, screen.height_in_pixels
    pixmap = root.create_pixmap(width, height, screen.root_depth)
    pixel = screen.default_colormap.alloc_color(*(c * 257 for c in rgb)).pixel
    gc = pixmap.create_gc(foreground=pixel)
    pixmap.fill_rectangle(gc, 0, 0, width, height)
    gc.free()
    root.change_attributes(background_pixmap=pixmap)
    root.clear_area()
    for name in ("_XROOTPMAP_ID", "_XSETROOT_ID"):
        root.change_property(session.atom(name), Xatom.PIXMAP, 32, [pixmap.id])
    d.set_close_down_mode(X.RetainPermanent)
    d.sync()
