#!/usr/bin/env python3
"""Listens to a beacon through a real sound server: starts a private PulseAudio with a null
sink, plays a beacon recording made by the project's generator into it with paplay, and has the
real program, in a private X server, record it from the sink's monitor through the Listen
window, which opens beside the main window. Checks from outside, over the accessibility bus as
a screen reader reads the windows, that the beacon's lines end up in the input box after a time
line, that the value boxes show its frame, and what the Listen window shows meanwhile; that the
journal holds the same lines and the recorded pass audio carries its start and decodes to them
again. Then has the input fall silent (suspended by the server), and later take it away, while
listening, and expects a clean stop with a message each time and every line kept; brings the
input back and expects it listed again without a word from the sound server to Qt. Closes the
window while listening: listening stops, the program asks about the unsaved lines, and ends
when told to discard them.

Then, as in a crash in the middle of a pass, it kills a second run of the program with SIGKILL
while the beacon comes in, and expects every line the input box showed to be in the journal,
and the pass audio recorded until then to decode to them.

Qt Multimedia does not offer a sink's monitor as an input, so the test records through a
remapped source that passes the monitor on unchanged, as a USB sound card would appear.

Usage: listen_test.py PATH_TO_QUORVEL PATH_TO_QUORVEL_CWGEN PATH_TO_QUORVEL_DECODE
                      [--screenshot PNG]
With --screenshot it also saves a picture of the Listen window while the last line comes in.
Exits with 77 (skipped) only when PulseAudio cannot start here at all, saying why. Every wait
is for something the program or the sound server reports, with a generous deadline; a failure
says what was awaited."""

import calendar
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Imported first: it makes sure of a Python that has pyatspi.
from read_accessibility_tree import (EXPECTED_VALUES, check_values,  # noqa: E402
                                     find_application, named, read_tree, run_in_private_bus)
from real_window_test import (DRAW_TIMEOUT, STARTUP_TIMEOUT,  # noqa: E402
                              answer_save_question, close_window, expect_exit, fail, find_window,
                              run, start_program, start_x_server, stop, wait_for,
                              window_geometry)

# The beacon the read_accessibility_tree checks know the values of: frame 1 of M2 and S1.
BEACON = ["JJ2YPM", "M2 1A3 0FF", "S1 80 40 64 20"]
# A longer pass for the run that is killed in its middle.
LONG_PASS = BEACON + ["S2 BC 1F 85 AA", "S1 85 41 63 22", "S2 BC 1E 85 AA", "M4 005 02C"]
# Room for the Listen window beside the main window.
SCREEN = "1920x1080"
TIME_LINE = re.compile(r"^# \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
SKIPPED = 77
SINK = "quorvel_sky"
SOURCE = "quorvel_receiver"
INPUT_NAME = "Receiver"
# The input the program records from: the sink's monitor passed on unchanged.
RECEIVER_MODULE = ["module-remap-source", f"master={SINK}.monitor", f"source_name={SOURCE}",
                   f"source_properties=device.description={INPUT_NAME}"]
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
             "-L", " ".join(RECEIVER_MODULE)],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT)

    def load_receiver(self):
        """Makes the input again, as a USB sound card plugged back in."""
        result = self.pactl("load-module", *RECEIVER_MODULE)
        if result.returncode != 0:
            fail("could not bring the input back: " + result.stderr.strip())
        self.pactl("set-default-source", SOURCE)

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


def make_recording(cwgen, folder, lines, name):
    text = os.path.join(folder, name + ".txt")
    with open(text, "w") as file:
        file.write("\n".join(lines) + "\n")
    recording = os.path.join(folder, name + ".wav")
    result = subprocess.run([cwgen, "--rate", "48000", "--wpm", "22", "--tone", "750", "--snr",
                             "10", "--seed", "3", text, recording],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        fail("quorvel-cwgen could not make the recording: " + result.stderr.strip())
    return recording


def open_listen_window(env, window, application):
    """Opens the Listen window with Ctrl+L and waits until it offers the input."""
    run(["xdotool", "windowfocus", "--sync", window], env)
    run(["xdotool", "key", "ctrl+l"], env)
    listen = wait_for("the Listen window", lambda: find_window(env, "^Listen$"), DRAW_TIMEOUT)
    wait_for("the Receiver offered as the input", lambda: input_offered(application),
             DRAW_TIMEOUT)
    return listen


def input_offered(application):
    return any(node.role == "combo box" and INPUT_NAME in node.name
               for node in listen_nodes(application))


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


def beacon_lines(text):
    """The lines of a received text that are not time lines."""
    return [line for line in (text or "").splitlines() if not TIME_LINE.match(line)]


def journal_text(data):
    """Everything the journal holds, its days in order."""
    text = ""
    for path in sorted(glob.glob(os.path.join(data, "quorvel", "received", "*.log"))):
        with open(path, encoding="utf-8") as file:
            text += file.read()
    return text


def recordings(data):
    return sorted(glob.glob(os.path.join(data, "quorvel", "received", "pass_*.flac")))


def flac_date(path):
    """The DATE comment of a FLAC file's metadata, or None."""
    with open(path, "rb") as file:
        if file.read(4) != b"fLaC":
            return None
        last = False
        while not last:
            header = file.read(4)
            if len(header) < 4:
                return None
            last, kind, length = header[0] & 0x80, header[0] & 0x7F, int.from_bytes(header[1:], "big")
            block = file.read(length)
            if kind != 4:  # VORBIS_COMMENT
                continue
            vendor = struct.unpack_from("<I", block)[0]
            at = 4 + vendor
            count = struct.unpack_from("<I", block, at)[0]
            at += 4
            for _ in range(count):
                size = struct.unpack_from("<I", block, at)[0]
                key, _, value = block[at + 4:at + 4 + size].decode("utf-8").partition("=")
                at += 4 + size
                if key.upper() == "DATE":
                    return value
    return None


def decoded_again(decode, path):
    """The beacon lines the command-line decoder recovers from a recording."""
    result = subprocess.run([decode, "--text", path], capture_output=True, text=True,
                            timeout=LISTEN_TIMEOUT)
    return result.stdout.splitlines()


def check_recording(decode, path, lines, started, ended):
    """The pass audio at `path`: its start in its metadata, between `started` and `ended`
    (UTC, seconds since 1970), and decoding it again gives `lines`, in order."""
    date = flac_date(path)
    if date is None or not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", date):
        fail("%s carries no start time in its metadata: %r" % (path, date))
    start = calendar.timegm(time.strptime(date, "%Y-%m-%dT%H:%M:%SZ"))
    if not started - 2 <= start <= ended:
        fail("%s starts at %s, outside the run" % (path, date))
    again = decoded_again(decode, path)
    # Read afresh from the file, the first line may come out doubtful where the live reader,
    # which had heard the sound server's first moments too, was sure: its text must still agree.
    first = next((i for i, line in enumerate(again) if not line.startswith("# ")), None)
    if first is not None and lines and again[first] == "?" + lines[0]:
        again[first] = lines[0]
    found = iter(again)
    if not all(line in found for line in lines):
        fail("%s decodes to %r, not to the lines received %r" % (path, again, lines))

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
    arguments = sys.argv[1:]
    screenshot = None
    if len(arguments) == 5 and arguments[3] == "--screenshot":
        screenshot = arguments.pop()
        arguments.pop()
    if len(arguments) != 3:
        fail("usage: listen_test.py PATH_TO_QUORVEL PATH_TO_QUORVEL_CWGEN PATH_TO_QUORVEL_DECODE "
             "[--screenshot PNG]")
    program_path, cwgen, decode = arguments
    run_in_private_bus(("Xvfb", "xdotool", "dbus-run-session", "pactl", "paplay", "import",
                        "pulseaudio"), "scripts/deps.sh --tests", 9 * STARTUP_TIMEOUT)

    folder = tempfile.mkdtemp(prefix="quorvel-listen-")
    data = os.path.join(folder, "data")
    sound = SoundServer(folder)
    server = program = None
    try:
        if not sound.wait_ready():
            skip("PulseAudio did not start here:\n" + sound.output())
        sound.pactl("set-default-source", SOURCE)
        # A receiver's audio set well below full scale, as an operator sets it.
        sound.pactl("set-sink-volume", SINK, "60%")
        recording = make_recording(cwgen, folder, BEACON, "beacon")

        server, display = start_x_server(SCREEN)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", PULSE_SERVER="unix:" + sound.socket,
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_DATA_HOME=data,
                   XDG_RUNTIME_DIR=sound.env["XDG_RUNTIME_DIR"])
        program = start_program(program_path, env)
        window = wait_for("the main window", lambda: find_window(env), STARTUP_TIMEOUT)
        application = wait_for("the program on the accessibility bus",
                               lambda: find_application(program.pid), STARTUP_TIMEOUT)

        listen = open_listen_window(env, window, application)
        main_x, main_y, main_width, _ = window_geometry(env, window)
        listen_x, listen_y, _, _ = window_geometry(env, listen)
        if listen_x < main_x + main_width or listen_y != main_y:
            fail("the Listen window at %d, %d is not beside the main window at %d, %d (%d wide)"
                 % (listen_x, listen_y, main_x, main_y, main_width))
        # Record the pass audio (Alt+R); the choice is kept for the next run.
        run(["xdotool", "windowfocus", "--sync", listen], env)
        run(["xdotool", "key", "alt+r"], env)
        started = time.time()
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
            wait_for("the beacon's lines in the input box",
                     lambda: beacon_lines(received_text(application)) == BEACON, LISTEN_TIMEOUT)
            expected = received_text(application)
            print("Input box: %r" % expected)
            if not TIME_LINE.match(expected.splitlines()[0]):
                fail("no time line before the received lines: %r" % expected)
            wait_for("the value boxes to show the beacon's frame",
                     lambda: not check_values(read_tree(application)), DRAW_TIMEOUT)
            if player.wait(timeout=LISTEN_TIMEOUT) != 0:
                fail("paplay failed: " + player.stdout.read().strip())
        finally:
            stop(player)
        if journal_text(data) != expected:
            fail("the journal holds %r, the input box %r" % (journal_text(data), expected))

        # The sound server stops delivering (a suspended input sends nothing, and nothing tells
        # Qt): the program notices the silence, stops and says so.
        sound.pactl("suspend-source", SOURCE, "1")
        wait_for("listening to stop at the missing sound", lambda: listen_message(
            application).startswith(f"Listening stopped: “{INPUT_NAME}” has sent no sound"),
            LISTEN_TIMEOUT)
        if len(recordings(data)) != 1:
            fail("not one recording of the pass: %r" % recordings(data))
        check_recording(decode, recordings(data)[0], BEACON, started, time.time())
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

        # It comes back; nothing tells Qt, and the window lists it again by looking.
        wait_for("the input to be gone from the list", lambda: not input_offered(application),
                 DRAW_TIMEOUT)
        sound.load_receiver()
        wait_for("the input back in the list", lambda: input_offered(application), DRAW_TIMEOUT)

        # Closing while listening stops listening first, then asks about the unsaved lines.
        start_listening(env, listen, application, "listening to start with the input back")
        close_window(display, window)
        answer_save_question(env, "alt+d")
        expect_exit(program)

        # A second run is killed in the middle of a pass: every line it showed is in the journal,
        # and the pass audio recorded until then decodes to them.
        kept = journal_text(data)
        recordings_before = recordings(data)
        long_pass = make_recording(cwgen, folder, LONG_PASS, "long")
        program = start_program(program_path, env)
        window = wait_for("the main window again", lambda: find_window(env), STARTUP_TIMEOUT)
        application = wait_for("the program on the accessibility bus again",
                               lambda: find_application(program.pid), STARTUP_TIMEOUT)
        listen = open_listen_window(env, window, application)
        started = time.time()
        start_listening(env, listen, application, "listening to start in the second run")
        player = subprocess.Popen(["paplay", "--device=" + SINK, long_pass],
                                  env=sound.client_env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            shown = wait_for("three lines of the long pass in the input box", lambda: (
                lambda lines: lines if len(lines) >= 3 else None)(
                beacon_lines(received_text(application))), LISTEN_TIMEOUT)
            program.send_signal(signal.SIGKILL)
            program.wait(timeout=DRAW_TIMEOUT)
        finally:
            stop(player)
        if len(shown) >= len(LONG_PASS):
            fail("the pass was over before the program was killed")
        journal = journal_text(data)
        if not journal.startswith(kept):
            fail("the journal lost what the first run kept")
        in_journal = beacon_lines(journal[len(kept):])
        if in_journal[:len(shown)] != shown:
            fail("the input box showed %r; the journal after the kill holds %r"
                 % (shown, in_journal))
        if not TIME_LINE.match(journal[len(kept):].splitlines()[0]):
            fail("the second run's lines in the journal start without a time line")
        killed = [path for path in recordings(data) if path not in recordings_before]
        if len(killed) != 1:
            fail("not one recording of the killed run: %r" % killed)
        check_recording(decode, killed[0], shown, started, time.time())

        print("PASS: the beacon heard through PulseAudio, its %d lines in the input box, the "
              "journal and the recording, and its frame in the %d value boxes; a silent and a "
              "lost input stopped listening cleanly, and came back; closing while listening "
              "asked; a killed run kept every line it showed, and its audio" %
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
