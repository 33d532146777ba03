#!/usr/bin/env python3
"""Reads the real program's window the way a screen reader does, over the AT-SPI accessibility
bus. Starts a private X server and a private D-Bus session (the accessibility bus starts on
demand inside it), starts the program, types the three-line example into its input box with
xdotool, prints the window's accessibility tree and checks that every shown value is there with
its name. Then works the window from the keyboard and checks what the bus reports: Tab to the
channel buttons, Down selects the next channel, Tab to the frame slider.

Usage: read_accessibility_tree.py PATH_TO_QUORVEL
Needs Xvfb, xdotool, dbus-run-session, at-spi2-core and python3-pyatspi (scripts/deps.sh).
Every wait is for something the bus reports, with a deadline generous enough for a first start
on a fresh, loaded machine; a failure says what was awaited and for how long."""

import os
import shutil
import subprocess
import sys
import tempfile

# pyatspi comes with Debian's Python; another python3 first on the PATH lacks it.
try:
    import pyatspi
except ImportError:
    if os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("FAIL: python3-pyatspi is missing: run scripts/deps.sh", file=sys.stderr)
    sys.exit(1)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_window_test import (DRAW_TIMEOUT, STARTUP_TIMEOUT, fail, find_window,  # noqa: E402
                              run, start_program, start_x_server, stop, type_example, wait_for)

# Marks the run inside the private session bus.
PRIVATE_BUS = "QUORVEL_PRIVATE_SESSION_BUS"

# Frame 1 of the example in every value box, by the name a listener hears.
EXPECTED_VALUES = {
    "Satellite Time, first field": "419",
    "Satellite Time, second field": "255",
    "RSSI": "2.50",
    "GPS Data X": "1.31",
    "GPS Data Y": "2.05",
    "GPS Data Z": "0.66",
    "Resets COMM": "0",
    "RX Cmds Count": "0",
    "Total Voltage, V": "0.00",
    "Total Current, mA": "0.00",
    "Sub CPU Voltage, V": "0.00",
    "Li-Ion Bat Voltage, V": "0.00",
    "Sat Condition 1": "0",
    "Sat Condition 2": "0",
    "Operation Mode": "0",
}
EXPECTED_CHART = ("Chart of GPS Data Y, sent by JJ2YPM (STARS-Me DAUGHTER): 1 point, "
                  "last value 2.048")


class Node:
    """What a screen reader reads of one accessible object, taken in one pass."""

    def __init__(self, accessible, depth):
        self.depth = depth
        self.role = accessible.getRoleName()
        self.name = accessible.name or ""
        self.description = accessible.description or ""
        states = accessible.getState()
        self.showing = states.contains(pyatspi.STATE_SHOWING)
        self.focused = states.contains(pyatspi.STATE_FOCUSED)
        self.checked = states.contains(pyatspi.STATE_CHECKED)
        self.text = None
        self.value = None
        try:
            text = accessible.queryText()
            self.text = text.getText(0, text.characterCount)
        except NotImplementedError:
            pass
        try:
            self.value = accessible.queryValue().currentValue
        except NotImplementedError:
            pass

    def line(self):
        parts = [self.role]
        if self.name:
            parts.append(repr(self.name))
        if self.text:
            parts.append("text=" + repr(self.text))
        if self.value is not None:
            parts.append("value=%g" % self.value)
        if self.checked:
            parts.append("checked")
        if self.focused:
            parts.append("focused")
        if self.description:
            parts.append("description=" + repr(self.description))
        return "  " * self.depth + " ".join(parts)


def find_application(pid):
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.get_process_id() == pid:
            return application
    return None


def read_tree(application):
    """Every object a screen reader can reach: objects that are not showing are left out, as
    screen readers leave them out."""
    application.clearCache()
    nodes = []

    def walk(accessible, depth):
        node = Node(accessible, depth)
        if not node.showing:
            return
        nodes.append(node)
        for child in accessible:
            if child is not None:
                walk(child, depth + 1)

    for window in application:
        walk(window, 0)
    return nodes


def named(nodes, role, name):
    return [node for node in nodes if node.role == role and node.name == name]


def check_values(nodes):
    problems = []
    for name, value in EXPECTED_VALUES.items():
        boxes = named(nodes, "text", name)
        if [box.text for box in boxes] != [value]:
            problems.append("%s: %r" % (name, [box.text for box in boxes]))
    counters = named(nodes, "text", "Frame")
    if [counter.text for counter in counters] != ["#1 / 1"]:
        problems.append("Frame counter: %r" % [counter.text for counter in counters])
    sliders = named(nodes, "scroll bar", "Frame")
    if [slider.value for slider in sliders] != [1]:
        problems.append("Frame slider: %r" % [slider.value for slider in sliders])
    charts = [node for node in nodes if node.description.startswith("Chart of")]
    if [chart.description for chart in charts] != [EXPECTED_CHART]:
        problems.append("chart: %r" % [chart.description for chart in charts])
    if [node.checked for node in named(nodes, "radio button", "GPS Data Y")] != [True]:
        problems.append("the GPS Data Y button is not the one selected")
    if len([node for node in nodes if node.role == "radio button"]) != len(EXPECTED_VALUES):
        problems.append("not one radio button per shown channel")
    # The unused channel slots stay out of reach; no label repeats the panel's title.
    if named(nodes, "radio button", "Option1") or named(nodes, "label", "Telemetry"):
        problems.append("an unused slot or a nameless label is exposed")
    return problems


def focused(application):
    return [node for node in read_tree(application) if node.focused]


def expect_focus(application, role, name, checked=None):
    def probe():
        nodes = focused(application)
        return (len(nodes) == 1 and nodes[0].role == role and nodes[0].name == name and
                (checked is None or nodes[0].checked == checked))

    wait_for("the focus on the %s %r" % (role, name), probe, DRAW_TIMEOUT)


def run_in_private_bus(tools, install, timeout):
    """Runs this script again inside a session bus of its own, unless it already is, and exits
    with its status; each of `tools` must be there first (`install` says how to get them).
    The session has a runtime folder of its own too: the accessibility bus puts its socket
    there, and in a folder shared with other sessions (~/.cache when none is set) the first
    of them to end would take the others' socket away."""
    if os.environ.get(PRIVATE_BUS) == "1":
        return
    for tool in tools:
        if not shutil.which(tool):
            fail(tool + " is missing: run " + install)
    with tempfile.TemporaryDirectory(prefix="quorvel-session-") as runtime:
        env = dict(os.environ, **{PRIVATE_BUS: "1"}, XDG_RUNTIME_DIR=runtime)
        result = subprocess.run(["dbus-run-session", "--", sys.executable] + sys.argv, env=env,
                                timeout=timeout)
    sys.exit(result.returncode)


def main():
    if len(sys.argv) != 2:
        fail("usage: read_accessibility_tree.py PATH_TO_QUORVEL")
    run_in_private_bus(("Xvfb", "xdotool", "dbus-run-session"), "scripts/deps.sh",
                       3 * STARTUP_TIMEOUT)

    server, display = start_x_server()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = start_program(sys.argv[1], env)
    try:
        window = wait_for("the main window", lambda: find_window(env), STARTUP_TIMEOUT)
        application = wait_for("the program on the accessibility bus",
                               lambda: find_application(program.pid), STARTUP_TIMEOUT)

        type_example(env, window)
        wait_for("the decoded values on the bus",
                 lambda: not check_values(read_tree(application)), DRAW_TIMEOUT)

        nodes = read_tree(application)
        print("Accessibility tree of the window after typing the example:")
        for node in nodes:
            print(node.line())
        problems = check_values(nodes)
        if problems:
            fail("; ".join(problems))

        run(["xdotool", "key", "Tab"], env)
        expect_focus(application, "radio button", "GPS Data Y", checked=True)
        run(["xdotool", "key", "Down"], env)
        expect_focus(application, "radio button", "GPS Data Z", checked=True)
        wait_for("the chart to describe GPS Data Z", lambda: any(
            node.description.startswith("Chart of GPS Data Z, sent by JJ2YPM")
            for node in read_tree(application)), DRAW_TIMEOUT)
        run(["xdotool", "key", "Tab"], env)
        expect_focus(application, "scroll bar", "Frame")
        print("PASS: every value read with its name; Tab, Down and Tab reached and selected")
    finally:
        stop(program, timeout=10)
        stop(server)


if __name__ == "__main__":
    main()
