"""The session's quit signals to the real Lyrimo; run by quit_e2e.sh inside an X server.

SIGTERM, SIGINT and SIGHUP end Lyrimo as Escape does, within 2 s: before any song, after
one (the sound opened), while one plays, and while one plays and is recorded. Each run
leaves a file in "ziptmp" that the window's closing empties; the recording must be a whole
WAVE file (its header's sizes those of the file) holding the sound input, sample for
sample, up to the signal. The input is SDL's disk driver reading a file of known samples.
At a first run's disclaimer a signal declines it, as Escape there does.

Usage: quit_e2e.py LYRIMO WORK-FOLDER
"""

import array
import os
import random
import signal
import struct
import subprocess
import sys
import time

from e2e_common import cdg_stream, Failure, run_driver, say, tone_mp3, wait_until, xwindow

LYRIMO, WORK = sys.argv[1], sys.argv[2]
RATE = 44100
SONG_SECONDS = 30
INPUT_SECONDS = 30
RECORD_SECONDS = 3.0
QUIT_LIMIT = 2.0  # seconds from the signal to the end of the process


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_song(scratch):
    songs = os.path.join(scratch, "songs")
    os.makedirs(songs)
    tone_mp3(os.path.join(songs, "song 1.mp3"), 440, SONG_SECONDS, RATE, scratch)
    with open(os.path.join(songs, "song 1.cdg"), "wb") as f:
        f.write(cdg_stream(SONG_SECONDS, [(i, 15 - i, i) for i in range(16)], 1))
    return os.path.join(songs, "song 1.mp3")


def make_home(name, song, first_run):
    """An application folder with the song in set 1. Unless it is the first run (no
    "ziptmp": the disclaimer), a file is left in "ziptmp" for the window's closing to
    remove."""
    home = os.path.join(WORK, name)
    os.makedirs(home)
    for file, line in (("filepathlist.dat", song), ("alias.dat", "song 1~0~0~0~0"), ("set1.dat", "song 1~0~0~0~0")):
        with open(os.path.join(home, file), "wb") as f:
            f.write(line.encode() + b"\r\n")
    if first_run:
        return home
    os.makedirs(os.path.join(home, "ziptmp"))
    with open(os.path.join(home, "ziptmp", "left.mp3"), "wb") as f:
        f.write(b"x")
    return home


def make_input():
    """The sound input: stereo noise whose samples are whole steps of 16-bit PCM, so the
    recording holds exactly these values. Returns the file for SDL and the values."""
    rng = random.Random(27)
    values = array.array("h", (rng.randint(-12000, 12000) for _ in range(INPUT_SECONDS * RATE * 2)))
    floats = array.array("f", (v / 32767.0 for v in values))
    path = os.path.join(WORK, "input.raw")
    with open(path, "wb") as f:
        f.write(floats.tobytes())
    return path, values.tobytes()


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def recording_circle():
    """The middle of the green "R" circle of the performance panel, on the screen."""
    shot = os.path.join(WORK, "screen.rgb")
    run("import", "-window", "root", "-depth", "8", "rgb:" + shot)
    width = int(subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout.split("dimensions:")[1]
                .split("x")[0])
    with open(shot, "rb") as f:
        pixels = f.read()
    xs, ys = [], []
    green = b"\x00\x80\x00"
    at = pixels.find(green)
    while at >= 0:
        if at % 3 == 0:
            xs.append((at // 3) % width)
            ys.append((at // 3) // width)
        at = pixels.find(green, at + 1)
    if not xs:
        raise Failure("no recording circle on the screen")
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def check_recording(path, input_values, seconds):
    """A whole WAVE file of 44,100 Hz 16-bit stereo PCM whose samples are the input's,
    in order, at least for `seconds` of sound. Returns its length in seconds."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure("the recording is no WAVE file")
    if struct.unpack_from("<I", data, 4)[0] != len(data) - 8:
        raise Failure("the RIFF size %d is not the file's %d - 8" % (struct.unpack_from("<I", data, 4)[0], len(data)))
    at, sound = 12, None
    while at + 8 <= len(data):
        chunk, length = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if chunk == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", data, at + 8)
            if (tag, channels, rate, bits) != (1, 2, RATE, 16):
                raise Failure("the recording's format is %r" % ((tag, channels, rate, bits),))
        if chunk == b"data":
            if at + 8 + length != len(data):
                raise Failure("the data size %d does not reach the file's end (%d bytes after it)"
                              % (length, len(data) - at - 8))
            sound = data[at + 8:]
        at += 8 + length + (length & 1)
    if sound is None or len(sound) % 4:
        raise Failure("the recording holds no whole frames")
    recorded = len(sound) / 4.0 / RATE
    if recorded < seconds:
        raise Failure("the recording holds %.2f s, the input ran %.2f s before the signal" % (recorded, seconds))
    # The capture may start a buffer or two into the input: find where, then compare all.
    start = input_values.find(sound[:400])
    while start >= 0 and start % 4:
        start = input_values.find(sound[:400], start + 1)
    if start < 0 or input_values[start:start + len(sound)] != sound:
        raise Failure("the recording is not the sound input (%s)" % ("no match" if start < 0 else "differs"))
    return recorded


# (name, signal, what happens first)
CASES = [
    ("SIGTERM at the first run's disclaimer", signal.SIGTERM, "disclaimer"),
    ("SIGTERM before any song", signal.SIGTERM, "nothing"),
    ("SIGINT before any song", signal.SIGINT, "nothing"),
    ("SIGINT after a song", signal.SIGINT, "a song"),
    ("SIGHUP after a song", signal.SIGHUP, "a song"),
    ("SIGHUP while a song plays", signal.SIGHUP, "playing"),
    ("SIGTERM while a song plays and is recorded", signal.SIGTERM, "recording"),
]


def run_case(index, name, sig, before, song, sound_input, input_values):
    home = make_home("home%d" % index, song, before == "disclaimer")
    output = os.path.join(WORK, "output%d.raw" % index)
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=output, SDL_DISKAUDIOFILEIN=sound_input,
               HOME=os.path.join(WORK, "user"))
    env.pop("SDL_DISKAUDIODELAY", None)  # the disk driver at the pace of real sound
    log = open(os.path.join(WORK, "lyrimo%d.log" % index), "w")
    lyrimo = subprocess.Popen([LYRIMO], cwd=home, env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        window = xwindow("^Lyrimo$" if before == "disclaimer" else "^Lyrimo V1.0:")
        run("xdotool", "windowfocus", "--sync", window)
        time.sleep(0.5)
        recorded_from = None
        if before not in ("nothing", "disclaimer"):
            if before == "recording":
                run("xdotool", "key", "p")  # the performance panel, with the "R" circle
                time.sleep(0.5)
            run("xdotool", "key", "space")
            wait_until("the sound to open", lambda: size(output) > 0, seconds=20.0)
            time.sleep(0.5)
            if before == "a song":
                run("xdotool", "key", "space")
                time.sleep(0.5)
            if before == "recording":
                x, y = recording_circle()
                run("xdotool", "mousemove", str(x), str(y), "click", "1")
                wav = os.path.join(home, "RecordedSongs", "song 1.wav")
                wait_until("the recording to start", lambda: size(wav) > 46, seconds=10.0)
                recorded_from = time.monotonic()
                time.sleep(RECORD_SECONDS)
        if lyrimo.poll() is not None:
            raise Failure("Lyrimo ended before the signal (%d)" % lyrimo.returncode)
        sent = time.monotonic()
        lyrimo.send_signal(sig)
        try:
            lyrimo.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("%s: Lyrimo still runs 10 s after the signal" % name)
        took = time.monotonic() - sent
        if took > QUIT_LIMIT:
            raise Failure("%s: Lyrimo took %.2f s to end" % (name, took))
        if lyrimo.returncode != 0:
            raise Failure("%s: Lyrimo ended with %d" % (name, lyrimo.returncode))
        detail = ""
        if recorded_from is not None:
            # The input runs in real time from the start of the capture; what it gave up to
            # the signal is in the file (less a buffer the capture had not handed on yet).
            try:
                recorded = check_recording(wav, input_values, sent - recorded_from - 0.1)
            except Failure as e:
                raise Failure("%s: %s" % (name, e))
            detail = ", the recording holds %.2f s of the input, %.2f s ran" % (recorded, sent - recorded_from)
        if before == "disclaimer":
            if os.path.exists(os.path.join(home, "ziptmp")) or os.path.exists(os.path.join(home, "snog.ini")):
                raise Failure("%s: the disclaimer was not declined: %s" % (name, sorted(os.listdir(home))))
        elif os.path.exists(os.path.join(home, "ziptmp", "left.mp3")):
            raise Failure("%s: the extraction folder was not emptied" % name)
        say("%s: ended in %.2f s%s" % (name, took, detail))
    finally:
        if lyrimo.poll() is None:
            lyrimo.kill()
            lyrimo.wait()
        log.close()


def main():
    scratch = os.path.join(WORK, "scratch")
    os.makedirs(scratch)
    song = make_song(scratch)
    sound_input, input_values = make_input()
    # One client stays connected throughout: the X server resets when its last client
    # leaves, and refuses connections while it does.
    keeper = subprocess.Popen(["xprop", "-root", "-spy"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for index, (name, sig, before) in enumerate(CASES):
            run_case(index, name, sig, before, song, sound_input, input_values)
    finally:
        keeper.kill()
        keeper.wait()


run_driver(main)
