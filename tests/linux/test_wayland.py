#!/usr/bin/python3
"""The program in a Wayland session, against a headless weston beside the
private X server (which plays XWayland's part):

- with both WAYLAND_DISPLAY and DISPLAY and no platform chosen, it runs on
  X11, where its window and the hotkey work;
- a platform the user chose (QT_QPA_PLATFORM=wayland) is kept;
- without XWayland (no DISPLAY) it runs on Wayland: its window is a
  toplevel of the compositor, under the application id of its desktop
  entry, and the hotkey reports that it could not be registered.

    test_wayland.py VARTEL_RNG

Run inside tests/xsession; needs weston and qt6-wayland.
"""

import os
import subprocess
import sys
import time

from desktop_checks import TIMEOUT, TITLE, Program, check, finish, wait_mapped, xtools

APP_ID = "org.vartelrng.VartelRNG"
HOTKEY_FAILURE = "Failed to register hotkey: ctrl+alt+r"


class Weston:
    def __init__(self):
        self.socket = f"wayland-vartel-{os.getpid()}"
        runtime = os.environ["XDG_RUNTIME_DIR"]
        self.log = open(os.path.join(runtime, "weston.log"), "w")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        # --debug offers the scene graph that weston-debug prints.
        self.proc = subprocess.Popen(["weston", "--backend=headless-backend.so", "--no-config", "--idle-time=0",
                                      "--debug", f"--socket={self.socket}"],
                                     env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.until(lambda: "Output 0" in self.scene_graph(), "weston to start")

    def scene_graph(self):
        env = dict(os.environ, WAYLAND_DISPLAY=self.socket)
        try:
            return subprocess.run(["weston-debug", "scene-graph"], env=env, capture_output=True, text=True,
                                  timeout=5).stdout
        except subprocess.TimeoutExpired:
            return ""

    def has_toplevel(self):
        return f"top-level window '{TITLE}' of {APP_ID}" in self.scene_graph()

    def until(self, condition, what, alive=None):
        # weston-debug answers once; its scene graph has no change to wait on.
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            if self.proc.poll() is not None or (alive and not alive()) or time.monotonic() > deadline:
                return check(what, False, f"weston {'running' if self.proc.poll() is None else 'gone'}")
            time.sleep(0.1)
        return True

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def main():
    binary = os.path.abspath(sys.argv[1])
    session = xtools.Session()
    weston = Weston()
    wayland = {"WAYLAND_DISPLAY": weston.socket, "XDG_SESSION_TYPE": "wayland", "QT_QPA_PLATFORM": None}
    try:
        program = Program([binary], env=wayland)
        if wait_mapped(session, program) is not None:
            check("with XWayland there, the window is on X11", True)
            check("and the hotkey is registered there", HOTKEY_FAILURE not in program.output(),
                  repr(program.printed()))
            check("and no Wayland toplevel is made", not weston.has_toplevel())
        program.close()

        program = Program([binary], env=dict(wayland, QT_QPA_PLATFORM="wayland"))
        if weston.until(weston.has_toplevel, "the user's QT_QPA_PLATFORM=wayland is kept", program.alive):
            check("the user's QT_QPA_PLATFORM=wayland is kept", True)
            check("and nothing is mapped on X11", session.find_managed(TITLE) is None)
        program.terminate()
        weston.until(lambda: not weston.has_toplevel(), "the toplevel goes with the program")

        program = Program([binary], env=dict(wayland, DISPLAY=None))
        if weston.until(weston.has_toplevel, "without XWayland, the window is a Wayland toplevel", program.alive):
            check("without XWayland, the window is a Wayland toplevel under the entry's id", True)
            deadline = time.monotonic() + TIMEOUT
            while HOTKEY_FAILURE not in program.output() and time.monotonic() < deadline:
                time.sleep(0.1)
            check("and the hotkey reports its failure", program.output()[:1] == [HOTKEY_FAILURE],
                  repr(program.printed()))
            check("and the program keeps running", program.alive())
        program.terminate()
    finally:
        weston.stop()
        session.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
