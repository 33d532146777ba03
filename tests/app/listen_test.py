#!/usr/bin/env python3
"""Listens to a beacon through a real sound server: starts a private PulseAudio with a null
sink, plays a beacon recording made by the project's generator into it with paplay, and has the
real program, in a private X server, record it from the sink's monitor through the Listen
window. Checks from outside, over the accessibility bus as a screen reader reads the windows,
that the beacon's lines end up in the input box, that the value boxes show its frame, and what
the Listen window shows meanwhile; then has the input fall silent (suspended by the server),
and later take it away, while listening, and expects a clean stop with a message each time and
every line kept. Ends with the window closed as a window manager
closes it, and the program ending cleanly.

Qt Multimedia does not offer a sink's monitor as an input, so the test records through a
remapped source that passes the monitor on unchanged, as a USB sound card would appear.

Usage: listen_test.py PATH_TO_QUORVEL PATH_TO_QUORVEL_CWGEN [--screenshot PNG]
With --screenshot it also saves a picture of the Listen window while the last line comes in.
Exits with 77 (skipped) only when PulseAudio cannot start here at all, saying why. Every wait
is for something the program or the sound server reports, with a generous deadline; a failure
says what was awaited."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Imported first: it makes sure of a Python that has pyatspi.
from read_accessibility_tree import (EXPECTED_VALUES, check_values,  # noqa: E402
                                     find_application, named, read_tree, run_in_private_bus)
from real_window_test import (DRAW_TIMEOUT, STARTUP_TIMEOUT,  # noqa: E402
                              close_and_expect_exit, fail, find_window, run, start_program,
                              start_x_server, stop, wait_for)

# The beacon the read_accessibility_tree checks know the values of: frame 1 of M2 and S1.
BEACON = ["JJ2YPM", "M2 1A3 0FF", "S1 80 40 64 20"]
SKIPPED = 77
SINK = "quorvel_sky"
SOURCE = "quorvel_receiver"
INPUT_NAME = "Receiver"
# Playing the recording takes its length; decoding and a loaded machine add to that.
LISTEN_TIMEOUT = 120


class SoundServer:
    """A PulseAudio of the test's own: its socket, state and cookie in a private folder, a
    null sink and a remapped source of its monitor. Runs as root too (as in CI)."""

    def __init__(self, folder):
        self.folder = folder
        self.socket = os.path.join(folder, "native")
        self.log = open(os.path.join(folder, "pulseaudio.log"), "w+")
        home = os.path.join(folder, "home")
        runtime = os.path.join(folder, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        PULSE_RUNTIME_PATH=os.path.join(runtime, "pulse"),
                        PULSE_STATE_PATH=os.path.join(folder, "state"))
        self.env.pop("PULSE_SERVER", None)
        self.client_env = dict(os.environ, PULSE_SERVER="unix:" + self.socket)
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
             "--system=false", "--log-target=stderr",
             "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1",
             "-L", f"module-null-sink sink_name={SINK} sink_properties=device.description=Sky",
             "-L", f"module-remap-source master={SINK}.monitor source_name={SOURCE} "
                   f"source_properties=device.description={INPUT_NAME}"],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT)

    def pactl(self, *arguments):
        return subprocess.run(["pactl", *arguments], env=self.client_env, capture_output=True,
                              text=True, timeout=30)

    def wait_ready(self):
        """True once the server answers; False when it ended or never answered."""
        deadline = time.monotonic() + STARTUP_TIMEOUT
        while time.monotonic() < deadline and self.process.poll() is None:
            if os.path.exists(self.socket) and self.pactl("info").returncode == 0:
                return True
            time.sleep(0.1)
        return False

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read().strip()

    def stop(self):
        stop(self.process)
        self.log.close()


def skip(message):
    print("SKIP: " + message)
    sys.exit(SKIPPED)


def make_recording(cwgen, folder):
    text = os.path.join(folder, "beacon.txt")
    with open(text, "w") as file:
        file.write("\n".join(BEACON) + "\n")
    recording = os.path.join(folder, "beacon.wav")
    result = subprocess.run([cwgen, "--rate", "48000", "--wpm", "22", "--tone", "750", "--snr",
                             "10", "--seed", "3", text, recording],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        fail("quorvel-cwgen could not make the recording: " + result.stderr.strip())
    return recording


def start_listening(env, listen, application, awaited):
    """Presses Start (Alt+S) in the Listen window and waits until it listens."""
    run(["xdotool", "windowfocus", "--sync", listen], env)
    run(["xdotool", "key", "alt+s"], env)
    wait_for(awaited, lambda: listen_message(application).startswith(
        f"Listening to “{INPUT_NAME}”"), DRAW_TIMEOUT)


def listen_nodes(application):
    """What a screen reader reaches of the Listen window."""
    nodes = read_tree(application)
    start = [i for i, node in enumerate(nodes) if node.depth == 0 and node.name == "Listen"]
    if not start:
        return []
    end = next((i for i in range(start[0] + 1, len(nodes)) if nodes[i].depth == 0),
               len(nodes))
    return nodes[start[0]:end]


def listen_message(application):
    messages = [node.name for node in listen_nodes(application)
                if node.role == "label" and node.name.startswith(("Listening", "Starting",
                                                                   "Stopped", "No audio"))]
    return messages[0] if messages else ""


def received_text(application):
    boxes = named(read_tree(application), "text", "Received beacon text")
    return boxes[0].text if len(boxes) == 1 else None


def decoded_text(application):
    boxes = named(listen_nodes(application), "text", "Decoded characters")
    return (boxes[0].text or "") if len(boxes) == 1 else ""


def check_listening(application):
    """The Listen window while the beacon comes in, as a screen reader reads it."""
    nodes = listen_nodes(application)
    print("Accessibility tree of the Listen window while listening:")
    for node in nodes:
        print(node.line())
    problems = []
    waterfalls = named(nodes, "chart", "Waterfall")
    if not any("Tracking the tone at 750 Hz" in node.description for node in waterfalls):
        problems.append("the waterfall does not name the tracked tone: %r" %
                        [node.description for node in waterfalls])
    meters = [node for node in nodes if node.name == "Level"]
    if len(meters) != 1 or meters[0].value is None or meters[0].value <= -60:
        problems.append("the level meter gives no level: %r" % [m.value for m in meters])
    if not any(node.role == "label" and node.name.startswith("Speed: ") and
               node.name.endswith(" WPM") for node in nodes):
        problems.append("no speed is shown")
    if problems:
        fail("; ".join(problems))


def main():
    if len(sys.argv) not in (3, 5) or (len(sys.argv) == 5 and sys.argv[3] != "--screenshot"):
        fail("usage: listen_test.py PATH_TO_QUORVEL PATH_TO_QUORVEL_CWGEN [--screenshot PNG]")
    program_path, cwgen = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[4] if len(sys.argv) == 5 else None
    run_in_private_bus(("Xvfb", "xdotool", "dbus-run-session", "pactl", "paplay", "import",
                        "pulseaudio"), "scripts/deps.sh --tests", 6 * STARTUP_TIMEOUT)

    folder = tempfile.mkdtemp(prefix="quorvel-listen-")
    sound = SoundServer(folder)
    server = program = None
    try:
        if not sound.wait_ready():
            skip("PulseAudio did not start here:\n" + sound.output())
        sound.pactl("set-default-source", SOURCE)
        # A receiver's audio set well below full scale, as an operator sets it.
        sound.pactl("set-sink-volume", SINK, "60%")
        recording = make_recording(cwgen, folder)

        server, display = start_x_server()
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", PULSE_SERVER="unix:" + sound.socket,
                   XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   XDG_RUNTIME_DIR=sound.env["XDG_RUNTIME_DIR"])
        program = start_program(program_path, env)
        window = wait_for("the main window", lambda: find_window(env), STARTUP_TIMEOUT)
        application = wait_for("the program on the accessibility bus",
                               lambda: find_application(program.pid), STARTUP_TIMEOUT)

        run(["xdotool", "windowfocus", "--sync", window], env)
        run(["xdotool", "key", "ctrl+l"], env)
        listen = wait_for("the Listen window", lambda: find_window(env, "^Listen$"), DRAW_TIMEOUT)
        wait_for("the Receiver offered as the input", lambda: any(
            node.role == "combo box" and INPUT_NAME in node.name
            for node in listen_nodes(application)), DRAW_TIMEOUT)
        start_listening(env, listen, application, "listening to start")

        player = subprocess.Popen(["paplay", "--device=" + SINK, recording],
                                  env=sound.client_env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        try:
            wait_for("the second line to be decoded",
                     lambda: "\n".join(BEACON[:2]) + "\n" in decoded_text(application),
                     LISTEN_TIMEOUT)
            check_listening(application)
            if screenshot:
                wait_for("the last line to come in", lambda: BEACON[2][:5] in
                         decoded_text(application), LISTEN_TIMEOUT)
                run(["import", "-window", listen, screenshot], env, timeout=30)
            expected = "\n".join(BEACON) + "\n"
            wait_for("the beacon's lines in the input box",
                     lambda: received_text(application) == expected, LISTEN_TIMEOUT)
            print("Input box: %r" % received_text(application))
            wait_for("the value boxes to show the beacon's frame",
                     lambda: not check_values(read_tree(application)), DRAW_TIMEOUT)
            if player.wait(timeout=LISTEN_TIMEOUT) != 0:
                fail("paplay failed: " + player.stdout.read().strip())
        finally:
            stop(player)

        # The sound server stops delivering (a suspended input sends nothing, and nothing tells
        # Qt): the program notices the silence, stops and says so.
        sound.pactl("suspend-source", SOURCE, "1")
        wait_for("listening to stop at the missing sound", lambda: listen_message(
            application).startswith(f"Listening stopped: “{INPUT_NAME}” has sent no sound"),
            LISTEN_TIMEOUT)
        sound.pactl("suspend-source", SOURCE, "0")
        start_listening(env, listen, application, "listening to start again")

        # The input goes away while listening: the program stops and says so.
        result = sound.pactl("unload-module", "module-remap-source")
        if result.returncode != 0:
            fail("could not take the input away: " + result.stderr.strip())
        wait_for("listening to stop with a message", lambda: listen_message(application).startswith(
            f"Listening stopped: “{INPUT_NAME}” was disconnected."), LISTEN_TIMEOUT)
        if received_text(application) != expected:
            fail("the input box changed when the input went: %r" % received_text(application))

        close_and_expect_exit(display, window, program)
        print("PASS: the beacon heard through PulseAudio, its %d lines in the input box and "
              "its frame in the %d value boxes; a silent and a lost input stopped listening "
              "cleanly" %
              (len(BEACON), len(EXPECTED_VALUES)))
    finally:
        if program is not None:
            stop(program, timeout=10)
        if server is not None:
            stop(server)
        sound.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
