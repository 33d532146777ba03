#!/usr/bin/env python3
"""Starts the real program in a private X server, types the three-line example into its input
box with xdotool, and checks from outside that the GPS Data Y value box turned light yellow and
that the chart shows the decoded frame.
Then closes the window as a window manager would: the program asks whether to save the typed
lines; the test answers Save with Enter, names a file in the Save As dialog, and expects the
program to end cleanly with the lines in that file.

Usage: real_window_test.py PATH_TO_QUORVEL
Every wait is for something the window shows, with a deadline generous enough for a first start
on a fresh, loaded machine (Qt then builds its font caches); a failure says what was awaited and
for how long, and shows what the program printed."""

import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

CLIENT_HEIGHT = 545
# A point inside Text1(5), right of its text: Frame2 at (8, 96), the box at (568, 40) in it.
PROBE = (8 + 568 + 34, 96 + 40 + 4)
WHITE = (255, 255, 255)
LIGHT_YELLOW = (255, 255, 192)
# MSChart1 inside Frame1: the frame at (8, 216), the chart at (8, 16) in it.
CHART = (8 + 8, 216 + 16, 633, 265)
SERIES_BLUE = (0, 90, 170)
EXAMPLE = ["JJ2YPM", "M2 1a3 0ff", "s1 80 40 64 20"]
# The first start on a new system builds font caches, and CI machines are loaded.
STARTUP_TIMEOUT = 120
DRAW_TIMEOUT = 30


# Where the program under test writes its messages, shown when the test fails.
program_log = None


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    if program_log is not None:
        program_log.flush()
        program_log.seek(0)
        output = program_log.read().strip()
        if output:
            print("The program printed:\n" + output, file=sys.stderr)
    sys.exit(1)


def start_program(path, env):
    """Starts the program with its output kept for the failure message."""
    global program_log
    program_log = tempfile.TemporaryFile(mode="w+")
    return subprocess.Popen([path], env=env, stdout=program_log, stderr=subprocess.STDOUT)


def run(args, env, timeout=10):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)


def wait_for(what, probe, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = probe()
        if result:
            return result
        time.sleep(0.1)
    fail(f"waited {timeout} s for {what}, in vain")


def type_example(env, window):
    """Types the example into the focused window as a user would, a line at a time."""
    run(["xdotool", "windowfocus", "--sync", window], env)
    for number, line in enumerate(EXAMPLE):
        if number > 0:
            run(["xdotool", "key", "Return"], env)
        run(["xdotool", "type", "--delay", "20", line], env, timeout=30)


def stop(process, timeout=5):
    """Ends a process we started: politely first, then for good."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_x_server(size="1024x768"):
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + STARTUP_TIMEOUT
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        server.kill()
        fail(f"Xvfb did not report its display within {STARTUP_TIMEOUT} s")
    return server, ":" + number.decode().strip()


def find_window(env, name="^Quorvel"):
    """The first visible window whose title matches `name`, or None."""
    result = run(["xdotool", "search", "--onlyvisible", "--name", name], env)
    ids = result.stdout.split()
    return ids[0] if ids else None


def window_geometry(env, window):
    """x, y, width and height of the window on the screen."""
    result = run(["xdotool", "getwindowgeometry", "--shell", window], env)
    values = dict(line.split("=", 1) for line in result.stdout.split())
    return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))


def window_origin(env, window):
    x, y, _, height = window_geometry(env, window)
    # The client area sits below the menu bar, at the bottom of the window.
    return x, y + height - CLIENT_HEIGHT


def pixel(env, x, y):
    result = run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                 env)
    match = re.search(r"\((\d+),(\d+),(\d+)", result.stdout)
    return tuple(int(value) for value in match.groups()) if match else None


def has_colour(env, area, colour):
    x, y, width, height = area
    result = run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth",
                  "8", "txt:-"], env)
    return "(%d,%d,%d" % colour in result.stdout


def close_window(display, window):
    """Sends WM_DELETE_WINDOW, the close request of a window manager's close button."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 24)]

    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(ClientMessage)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    connection = xlib.XOpenDisplay(display.encode())
    if not connection:
        fail("cannot open " + display)
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = int(window)
    event.message_type = xlib.XInternAtom(connection, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = xlib.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
    xlib.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event))
    xlib.XFlush(connection)
    xlib.XCloseDisplay(connection)


def expect_exit(program):
    """Expects the program to end soon, without an error."""
    try:
        code = program.wait(timeout=DRAW_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail(f"the program did not end within {DRAW_TIMEOUT} s of its window being closed")
    if code != 0:
        fail(f"the program ended with exit code {code}")


def answer_save_question(env, keys):
    """Waits for the question a close over unsaved lines asks, and answers it with `keys`."""
    question = wait_for("the question whether to save the lines",
                        lambda: find_window(env, "^Close$"), DRAW_TIMEOUT)
    run(["xdotool", "windowfocus", "--sync", question], env)
    run(["xdotool", "key", keys], env)


def main():
    if len(sys.argv) != 2:
        fail("usage: real_window_test.py PATH_TO_QUORVEL")
    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            fail(tool + " is missing: run scripts/deps.sh")

    folder = tempfile.mkdtemp(prefix="quorvel-window-")
    saved = os.path.join(folder, "typed.log")
    server, display = start_x_server()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    program = start_program(sys.argv[1], env)
    try:
        window = wait_for("the main window", lambda: find_window(env), STARTUP_TIMEOUT)
        x, y = window_origin(env, window)
        probe = (x + PROBE[0], y + PROBE[1])
        wait_for("the empty value box to be drawn", lambda: pixel(env, *probe) == WHITE,
                 DRAW_TIMEOUT)

        chart = (x + CHART[0], y + CHART[1], CHART[2], CHART[3])
        if has_colour(env, chart, SERIES_BLUE):
            fail("the chart shows a point before any input")

        type_example(env, window)
        wait_for("the GPS Data Y box to turn light yellow",
                 lambda: pixel(env, *probe) == LIGHT_YELLOW, DRAW_TIMEOUT)
        # The highlight follows any edit; the chart's point shows that the S1 line was decoded.
        wait_for("the chart to show the decoded frame",
                 lambda: has_colour(env, chart, SERIES_BLUE), DRAW_TIMEOUT)

        # Closing asks about the typed lines; Enter saves them, under a name given in Save As.
        close_window(display, window)
        answer_save_question(env, "Return")
        dialog = wait_for("the Save As dialog", lambda: find_window(env, "^Save As$"),
                          DRAW_TIMEOUT)
        run(["xdotool", "windowfocus", "--sync", dialog], env)
        run(["xdotool", "key", "ctrl+a"], env)
        run(["xdotool", "type", "--delay", "20", saved], env, timeout=30)
        run(["xdotool", "key", "Return"], env)
        expect_exit(program)
        with open(saved, encoding="utf-8") as file:
            if file.read() != "\n".join(EXAMPLE):
                fail("the saved log does not hold the typed lines")
        print("PASS: typed text decoded; closing asked, saved the lines and ended")
    finally:
        stop(program)
        stop(server)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
