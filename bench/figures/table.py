"""The table: the rows of every figure measured, as text and as Markdown,
and the sentence that says where and how they were measured."""

import contextlib
import os
import subprocess
import time

from .common import FRAME_MS, SCREEN, median
from .store import percentile


def fmt(value, digits=2):
    if value is None:
        return "n/a"
    if abs(value) >= 100:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


def holds(ok):
    return "n/a" if ok is None else ("yes" if ok else "**no**")


def build_rows(figures):
    rows = []

    def add(figure, unit, program, floor, ratio, target, ok):
        rows.append([figure, unit, fmt(program), fmt(floor), ratio, target, holds(ok)])

    def ratio(a, b):
        return None if a is None or not b else a / b

    def ratio_text(a, b):
        r = ratio(a, b)
        return "n/a" if r is None else f"{r:.2f}×"

    def startup_rows(figures, where):
        d = figures.get("startup_desktop")
        s = figures.get("startup")
        if d:
            p, f = median(d[0]["program"]), median(d[0]["floor"])
            add(f"start-up: exec to MapNotify, desktop{where}", "ms", p, f, ratio_text(p, f), "≤ 1.10 × floor",
                ratio(p, f) <= 1.10)
        if s:
            p, f = median(s[0]["program"]), median(s[0]["floor"])
            add(f"start-up: exec to MapNotify, bare X server{where}", "ms", p, f, ratio_text(p, f),
                "≤ 1.10 × floor", ratio(p, f) <= 1.10)
            p, f = median(s[1]["program"]), median(s[1]["floor"])
            rows.append([f"resident memory 1 s after exec{where}", "MiB", fmt(p), fmt(f),
                         f"+{p - f:.2f} MiB", "≤ floor + 3 MiB", holds(p - f <= 3.0)])

    def drag_rows(g, where):
        p = median([r["cpu_per_move"] for r in g["program"]])
        f = median([r["cpu_per_move"] for r in g["floor"]])
        add(f"drag, 300 moves at 120 Hz: CPU{where}", "ms per move", p, f, ratio_text(p, f),
            "≤ 0.5 × floor", ratio(p, f) <= 0.5)
        if "floor_system" in g:
            fs = median([r["cpu_per_move"] for r in g["floor_system"]])
            add(f"  the floor handing the move to the window manager{where}", "ms per move", p, fs,
                ratio_text(p, fs), "≤ 1.25 × floor", ratio(p, fs) <= 1.25)
        if "floor_system_no_xi2" in g:
            fs = median([r["cpu_per_move"] for r in g["floor_system_no_xi2"]])
            add(f"  same floor, Qt without XInput 2 as the program has it{where}", "ms per move", p, fs,
                ratio_text(p, fs), "", None)
        if "before" in g:
            b = median([r["cpu_per_move"] for r in g["before"]])
            add(f"  same, before the store's schedule{where}", "ms per move", b, f, ratio_text(b, f), "", None)
        names = {"program": "program", "before": "before", "floor": "floor", "floor_system": "floor handing over",
                 "floor_system_no_xi2": "floor handing over without XInput 2"}
        moved = [f"{names[name]} {r['moved']}" for name in g for r in g[name] if r["moved"] != 300]
        if moved:
            rows.append([f"  (runs whose window did not move by the pointer's 300 px{where})", "px",
                         ", ".join(moved), "", "", "", "n/a"])

    def panel_rows(o, where):
        p, f = median(o["program"]), median(o["floor"])
        missed = sum(1 for v in o["program"] if v is None)
        note = "" if not missed else f" ({missed} of {len(o['program'])} opened nothing)"
        add(f"first panel opening: right press to its first frame{where}{note}", "ms", p, f, ratio_text(p, f),
            "≤ 16 ms", None if p is None else p <= 16.0)

    startup_rows(figures, "")

    i = figures.get("idle")
    if i:
        seconds = figures["idle_seconds"]
        per_minute = 60.0 / seconds
        p = median([w for _, w in i["program0"]]) * per_minute
        f = median([w for _, w in i["floor0"]]) * per_minute
        add("idle, interval 0: wake-ups", "per min", p, f, ratio_text(p, f), "≤ 2 per min", p <= 2)
        p = median([c for c, _ in i["program0"]]) * per_minute
        f = median([c for c, _ in i["floor0"]]) * per_minute
        add("idle, interval 0: CPU", "ms per min", p, f, ratio_text(p, f), "~0", p <= 1.0)
        ticks = seconds / 3.0
        p = median([w for _, w in i["program3"]]) / ticks
        f = median([w for _, w in i["floor3"]]) / ticks
        add("idle, interval 3: wake-ups", "per tick", p, f, ratio_text(p, f), "≤ 2 per tick", p <= 2)
        p = median([c for c, _ in i["program3"]]) / ticks
        f = median([c for c, _ in i["floor3"]]) / ticks
        add("idle, interval 3: CPU", "ms per tick", p, f, ratio_text(p, f), "", None)

    t = figures.get("draws")
    if t:
        timed, counted = t
        p, f = timed[("draw", "")][1] * 1000, timed[("draw_floor", "")][1] * 1000
        add("one draw, 0..99: time", "µs", p, f, ratio_text(p, f), "≤ 2 × floor", ratio(p, f) <= 2)
        p, f = counted.get(("draw", ""), (None, None))[1], counted.get(("draw_floor", ""), (None, None))[1]
        add("one draw, 0..99: instructions", "Ir", p, f, ratio_text(p, f), "≤ 2 × floor",
            None if ratio(p, f) is None else ratio(p, f) <= 2)
        p, f = timed[("keystroke_digits", "32767")][1], timed[("keystroke_digits_floor", "32767")][1]
        add("keystroke, bounds of 32767 digits", "ms", p, f, ratio_text(p, f), "≤ 16 ms", p <= FRAME_MS)
        p, f = timed[("draw_digits", "32767")][1], timed[("draw_digits_floor", "32767")][1]
        add("one draw, 32767 digits", "ms", p, f, ratio_text(p, f), "≤ 16 ms", p <= FRAME_MS)
        top = max(int(tag) for (name, tag) in timed if name == "frame_digits")
        p, f = timed[("frame_digits", str(top))][1], timed[("frame_digits_floor", str(top))][1]
        add(f"(one draw until painted, {top} digits)", "ms", p, f, ratio_text(p, f), "", None)

    g = figures.get("drag")
    if g:
        drag_rows(g, "")
        p = median([r["writes_per_s"] for r in g["program"]])
        b = median([r["writes_per_s"] for r in g["before"]])
        rows.append(["drag: writes of the store's file", "per s", fmt(p), "0", f"before: {fmt(b)}",
                     "≤ 4 per s", holds(p <= 4.0)])
        rp = median([r["renames"] for r in g["program"]])
        rb = median([r["renames"] for r in g["before"]])
        sp = median([r["syncs"] for r in g["program"]])
        sb = median([r["syncs"] for r in g["before"]])
        rows.append(["drag: renames / fsyncs in all", "count", f"{rp:.0f} / {sp:.0f}", "0 / 0",
                     f"before: {rb:.0f} / {sb:.0f}", "", "n/a"])
    o = figures.get("panel")
    if o:
        panel_rows(o, "")

    h = figures.get("hotkey")
    if h:
        p, f = median(h["program"]), median(h["floor"])
        missed = sum(1 for v in h["program"] if v is None)
        note = "" if not missed else f" ({missed} of {len(h['program'])} presses drew nothing)"
        add("hotkey to the new number painted" + note, "ms", p, f, ratio_text(p, f), "≤ 16.7 ms",
            None if p is None else p <= FRAME_MS)

    st = figures.get("store")
    if st:
        p, f = percentile(st["program"]["samples"], 0.99), percentile(st["floor"]["samples"], 0.99)
        add("hotkey to the new number painted, the store writing under a disk hog: p99", "ms", p, f,
            ratio_text(p, f), "≤ 16 ms", p <= 16.0)
        p, f = median(st["program"]["samples"]), median(st["floor"]["samples"])
        add("  same, median", "ms", p, f, ratio_text(p, f), "", None)
        b, f = percentile(st["before"]["samples"], 0.99), percentile(st["floor"]["samples"], 0.99)
        add("  same, the store written on the window's thread: p99", "ms", b, f, ratio_text(b, f), "", None)
        rows.append(["  (writes of the store's file meanwhile)", "count", str(st["program"]["writes"]), "0",
                     f"window's thread: {st['before']['writes']}", "", "n/a"])

    pinned = figures.get("pinned")
    if pinned:
        where = f", {len(figures['pinned_cores'])} cores"
        startup_rows(pinned, where)
        if pinned.get("drag"):
            drag_rows(pinned["drag"], where)
        if pinned.get("panel"):
            panel_rows(pinned["panel"], where)
    one = figures.get("one_core")
    if one and one.get("drag"):
        drag_rows(one["drag"], ", 1 core")
    return rows


HEADER = ["figure", "unit", "program", "floor", "ratio", "target", "holds"]


def text_table(rows):
    widths = [max(len(str(r[i])) for r in rows + [HEADER]) for i in range(len(HEADER))]
    lines = ["  ".join(str(c).ljust(w) for c, w in zip(HEADER, widths))]
    lines.append("  ".join("-" * w for w in widths))
    lines += ["  ".join(str(c).ljust(w) for c, w in zip(r, widths)) for r in rows]
    return "\n".join(lines)


def markdown_table(rows):
    lines = ["| " + " | ".join(HEADER) + " |", "|" + "---|" * len(HEADER)]
    lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(lines)


def describe_run(args, figures):
    """Where and how the table was measured: figures of another machine
    compare only as ratios."""
    cpu = "unknown CPU"
    with contextlib.suppress(OSError):
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    qt = "unknown"
    with contextlib.suppress(OSError, subprocess.SubprocessError):
        qt = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "libqt6widgets6"], capture_output=True,
                            text=True).stdout.strip() or qt
    mode = "bench/run.sh --quick" if args.quick else "bench/run.sh"
    pinned = ""
    if figures.get("pinned_cores"):
        cores = ",".join(str(c) for c in figures["pinned_cores"])
        pinned = (f" Rows marked \"{len(figures['pinned_cores'])} cores\" come from a second pass with the "
                  f"benchmark, its X servers and the programs pinned to cores {cores} (`taskset`).")
        if figures.get("one_core"):
            pinned += f" Rows marked \"1 core\" come from a third pass, the drag's, on core {figures['pinned_cores'][-1]}."
    load = ", ".join(f"{a:.2f}" for a in figures.get("load", ()))
    after = ", ".join(f"{a:.2f}" for a in figures.get("load_after", ()))
    return (f"Measured by `{mode}` at commit {args.commit} on {time.strftime('%Y-%m-%d')}: "
            f"{os.cpu_count()} × {cpu}, Qt {qt}, "
            f"Xvfb {SCREEN}; \"desktop\" is the same with openbox and picom, also used for the draws, "
            "the drag, the panel, the hotkey and the store under a disk hog. "
            "Times are medians unless a row says otherwise; each ratio is the program's figure over its floor's, taken in the same run."
            f"{pinned} Load average before the run: {load}; after it: {after}.")
