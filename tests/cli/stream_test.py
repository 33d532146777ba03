#!/usr/bin/env python3
"""The command-line decoder as a headless ground station runs it: raw audio through a pipe,
from outside, as rtl_fm or arecord would send it, and recordings (WAV, FLAC, Ogg Vorbis) piped
in as a receiver's program writes them.

- Fed faster than real time, after a stretch of noise: the lines come out exact, and the first
  one before the input has ended (the rest is held back until it shows, or the test fails).
- SIGTERM in the middle of a line, with the pipe still open: the lines so far are printed, and
  the program ends with status 0. Also before a single byte has come.
- The reader of its output goes away (| head -n 2): it ends quietly.

The audio is made by the project's generator at a tone and speed drawn at random (the seed is
printed), as WAV (also sent without its header, as raw audio), FLAC and Ogg.

Usage: stream_test.py PATH_TO_QUORVEL_DECODE PATH_TO_QUORVEL_CWGEN"""

import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import wave

RATE = 8000
BYTES_PER_SECOND = 2 * RATE
SPEEDUP = 4  # how much faster than real time the audio is sent
DEADLINE = 60  # seconds any wait may take before the test fails
BEACON = ["JJ2YPM", "S1 80 40 64 20", "S2 BC 1E 85 AA", "S1 85 41 63 22"]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class Input:
    """What is piped in: its bytes, how many make a second of audio, and the options that say
    what it is."""

    def __init__(self, name, data, bytes_per_second, options):
        self.name = name
        self.data = data
        self.bytes_per_second = bytes_per_second
        self.options = options


def make_inputs(cwgen, folder, seed):
    """The beacon after 20 s of noise, at a random tone and speed: as raw PCM and as each
    recording format, the same audio."""
    rng = random.Random(seed)
    text = os.path.join(folder, "beacon.txt")
    with open(text, "w") as out:
        out.write("\n".join(BEACON) + "\n")
    tone, wpm = rng.randint(500, 1100), rng.randint(16, 26)
    recordings = {}
    for kind in ("wav", "flac", "ogg"):
        path = os.path.join(folder, "beacon." + kind)
        subprocess.run([cwgen, "--rate", str(RATE), "--wpm", str(wpm), "--tone", str(tone),
                        "--snr", "3", "--jitter", "0.05", "--lead-in", "20",
                        "--seed", str(seed), text, path], check=True)
        with open(path, "rb") as recording:
            recordings[kind] = recording.read()
    with wave.open(os.path.join(folder, "beacon.wav")) as audio:
        raw = audio.readframes(audio.getnframes())
    seconds = len(raw) / BYTES_PER_SECOND
    return [Input("raw audio", raw, BYTES_PER_SECOND, ["--raw", str(RATE)])] + [
        # A compressed recording is sent at its mean rate.
        Input(kind.upper(), data, len(data) / seconds, []) for kind, data in recordings.items()]


class Decoder:
    """quorvel-decode --raw with its output read line by line on a thread, each line with the
    moment it arrived."""

    def __init__(self, program, options):
        self.process = subprocess.Popen([program, *options, "--text"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append((time.monotonic(), line.decode().rstrip("\n")))
                self.changed.notify_all()

    def beacon_lines(self):
        with self.changed:
            return [line for _, line in self.lines if not line.startswith("# ")]

    def wait_for_lines(self, count, what):
        with self.changed:
            if not self.changed.wait_for(lambda: len(self.beacon_lines()) >= count, DEADLINE):
                fail("waited %d s for %s; got %r" % (DEADLINE, what, self.lines))

    def send(self, data, bytes_per_second, speedup=SPEEDUP):
        """Sends the audio in 0.1 s pieces, `speedup` times faster than real time."""
        piece = int(bytes_per_second) // 10
        for at in range(0, len(data), piece):
            self.process.stdin.write(data[at:at + piece])
            self.process.stdin.flush()
            time.sleep(0.1 / speedup)

    def finish(self):
        try:
            status = self.process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the decoder did not end within %d s" % DEADLINE)
        self.reader.join(DEADLINE)
        return status, self.process.stderr.read().decode()


def fed_faster_than_real_time(program, audio):
    decoder = Decoder(program, audio.options)
    # The last line ends about 2 s before the audio does: all but the last 5 s goes first.
    held = int(5 * audio.bytes_per_second)
    decoder.send(audio.data[:-held], audio.bytes_per_second)
    if decoder.process.poll() is not None:
        fail("%s: the decoder ended during 20 s of noise" % audio.name)
    decoder.wait_for_lines(1, "the first line of the %s before the input ends" % audio.name)
    first_line_at = decoder.lines[0][0]
    decoder.send(audio.data[-held:], audio.bytes_per_second)
    decoder.process.stdin.close()
    input_ended_at = time.monotonic()
    status, error = decoder.finish()
    if status != 0 or error:
        fail("%s: status %d, standard error %r" % (audio.name, status, error))
    if decoder.beacon_lines() != BEACON:
        fail("%s: lines %r, expected %r" % (audio.name, decoder.beacon_lines(), BEACON))
    times = [line for _, line in decoder.lines if line.startswith("# ")]
    if len(times) != 1 or not times[0].endswith("Z"):
        fail("%s: expected one UTC time line before the callsign: %r"
             % (audio.name, decoder.lines))
    print("%s fed %dx real time: %d lines exact, the first %.1f s before the input ended"
          % (audio.name, SPEEDUP, len(BEACON), input_ended_at - first_line_at))


def stopped_mid_line(program, audio):
    decoder = Decoder(program, audio.options)
    cut = int(len(audio.data) * 0.55) // 2 * 2
    decoder.send(audio.data[:cut], audio.bytes_per_second, speedup=1000)
    decoder.wait_for_lines(1, "the first line")
    time.sleep(0.5)  # the audio sent is decoded meanwhile; the pipe stays open
    stopped_at = time.monotonic()
    decoder.process.send_signal(signal.SIGTERM)
    status, error = decoder.finish()
    took = time.monotonic() - stopped_at
    lines = decoder.beacon_lines()
    if status != 0 or error:
        fail("%s after SIGTERM: status %d, standard error %r" % (audio.name, status, error))
    if lines[:1] != BEACON[:1] or len(lines) > len(BEACON):
        fail("%s after SIGTERM: lines %r" % (audio.name, lines))
    print("%s, SIGTERM mid-line: ended with 0 after %.2f s, lines %r"
          % (audio.name, took, lines))


def stopped_before_anything_came(program, audio):
    """SIGTERM while the pipe is still quiet, before the first bytes that tell raw audio from
    a recording: it ends with 0 all the same, writing nothing."""
    decoder = Decoder(program, audio.options)
    time.sleep(0.5)
    decoder.process.send_signal(signal.SIGTERM)
    status, error = decoder.finish()
    if status != 0 or error or decoder.lines:
        fail("%s, SIGTERM before any input: status %d, standard error %r, lines %r"
             % (audio.name, status, error, decoder.lines))
    print("%s, SIGTERM before any input: ended with 0" % audio.name)


def reader_goes_away(program, audio):
    decoder = subprocess.Popen([program, "--raw", str(RATE), "--text"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               restore_signals=True)
    half = len(audio) // 2 // 2 * 2
    decoder.stdin.write(audio[:half])  # the pipe takes it while the decoder reads
    decoder.stdin.flush()
    decoder.stdout.readline()  # the time line
    decoder.stdout.close()     # as head does once it has its lines
    try:
        for at in range(half, len(audio), BYTES_PER_SECOND):
            decoder.stdin.write(audio[at:at + BYTES_PER_SECOND])
            decoder.stdin.flush()
    except BrokenPipeError:
        pass  # it has ended already
    try:
        decoder.stdin.close()
    except BrokenPipeError:
        pass
    status = decoder.wait(DEADLINE)
    error = decoder.stderr.read().decode()
    if error or status != 0:
        fail("after its reader went away: status %d, standard error %r" % (status, error))
    print("reader gone: ended quietly with 0")


def main():
    if len(sys.argv) != 3:
        fail("usage: stream_test.py PATH_TO_QUORVEL_DECODE PATH_TO_QUORVEL_CWGEN")
    program, cwgen = sys.argv[1:]
    seed = int(os.environ.get("QUORVEL_TEST_SEED", random.randrange(1 << 16)))
    print("seed %d (QUORVEL_TEST_SEED repeats it)" % seed)
    with tempfile.TemporaryDirectory() as folder:
        inputs = make_inputs(cwgen, folder, seed)
    raw, wav = inputs[0], inputs[1]
    for audio in inputs:
        fed_faster_than_real_time(program, audio)
    for audio in (raw, wav):
        stopped_mid_line(program, audio)
        stopped_before_anything_came(program, audio)
    reader_goes_away(program, raw.data)


if __name__ == "__main__":
    main()
