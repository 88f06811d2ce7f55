"""Idle: wake-ups and CPU over a window with nothing happening."""

import time

from .common import Counters, Launched, servers


class Idle:
    """Voluntary context switches and CPU over a window with nothing
    happening. Every run goes at once, on a server of its own: idle
    processes do not disturb each other."""

    VARIANTS = {
        "program0": (["vartel-rng"], "0"),
        "floor0": (["vartel-floor"], None),
        "program3": (["vartel-rng"], "3"),
        "floor3": (["vartel-floor", "--tick", "3000"], None),
    }

    def __init__(self, bin_dir, server, homes, runs, seconds):
        self.seconds = seconds
        self.running = []
        # Several programs on one server: each has a bus of its own.
        self.buses = []
        for _ in range(runs):
            for name, (command, interval) in self.VARIANTS.items():
                env, home = homes.env(server, interval)
                self.buses.append(servers.Bus(str(home)))
                env["DBUS_SESSION_BUS_ADDRESS"] = self.buses[-1].address
                command = [str(bin_dir / command[0])] + command[1:]
                self.running.append((name, Launched(command, env, server)))
        time.sleep(2.0)  # let start-up's own events pass
        self.before = [Counters(launched.pid) for _, launched in self.running]
        self.ends = time.monotonic() + seconds

    def finish(self):
        time.sleep(max(0.0, self.ends - time.monotonic()))
        results = {name: [] for name in self.VARIANTS}
        for (name, launched), start in zip(self.running, self.before):
            results[name].append(Counters(launched.pid).since(start))
            launched.stop()
        for bus in self.buses:
            bus.close()
        return results
