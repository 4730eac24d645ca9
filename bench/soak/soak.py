"""A long show through the real Lyrimo; run by bench/soak/soak inside a network namespace
of its own, an X server with a window manager and an accessibility bus.

Twelve short songs, each one sine tone (soak_sound.py), in four sets: MP3+CDG songs,
zipped ones and video ones. Round after round until the time is up, the show's keys go
to the window as a desktop sends them (xdotool, soak_hands.py): a song started with the
space bar and, while it plays, 'p', '[', ']', '+', '-', 'n', 'w', 'd' and 'c', then
stopped; a song left to end by itself; timed play ('t') starting the next one after its
5 s gap; a song chosen and played from the phone remote (pairing over HTTP with the PIN
read from the window through AT-SPI); a recording (a click on the green "R", which plays
the chosen song and records the capture device, then a click to stop); every third
round 'r' turns the remote off and on again, and the phones pair with the new PIN. A
second phone polls the state and moves the lyrics offset every few seconds throughout.

The driver keeps the set positions the keys move, so it knows which song each start
asks for; what played is decided from the sound written (soak_sound.py), and a song asked
for and not heard, or heard and not asked for, is a wrong song. Lyrimo's resident memory,
open files and threads are read from /proc every second, and at the start of each round
(nothing playing, the setup screen, remote on, lyrics window closed), where the figures
compare the first round start after a minute with the last (start_lyrimo says how the
allocator is set so that the memory between songs is what Lyrimo holds).

Usage: soak.py LYRIMO WORK-FOLDER SECONDS
Prints soak-rss-growth-mb, soak-fd-growth, soak-thread-growth, soak-songs-played,
soak-wrong-songs and soak-dropout-ms.
"""

import array
import difflib
import os
import re
import socket
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from e2e_common import Failure, cdg_stream, run_driver, say, tone_mp3, wait_until  # noqa: E402
from soak_hands import Phone, Watcher, Window, application, find_label  # noqa: E402
from soak_sound import RATE, Sound, tone  # noqa: E402

LYRIMO, WORK, SECONDS = sys.argv[1], sys.argv[2], float(sys.argv[3])
HOME = os.path.join(WORK, "home")
SONG_SECONDS = 5
# Every kind plays in the first round, a video song among the keys of the first step.
ZIPPED, VIDEO = {4, 7}, {0, 9}
SETS = {1: [0, 1, 2, 3], 2: [4, 5, 6], 3: [7, 8, 9], 4: [10, 11]}
SONGS = 12
CAPTURE_TONE = 1000
FIRST_MINUTE = 60.0


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def stem(song):
    return "Soak %02d" % (song + 1)


# ---- the show ----------------------------------------------------------------------

def make_show():
    songs = os.path.join(HOME, "songs")
    os.makedirs(songs)
    os.makedirs(os.path.join(HOME, "ziptmp"))  # not the first run: no disclaimer
    paths = []
    for song in range(SONGS):
        name = stem(song)
        if song in VIDEO:
            path = os.path.join(songs, name + ".mp4")
            run("ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=s=320x180:r=25:d=%d" % SONG_SECONDS, "-f", "lavfi", "-i",
                "sine=frequency=%f:sample_rate=%d:duration=%d" % (tone(song), RATE, SONG_SECONDS),
                "-ac", "2", "-af", "volume=0.6", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                "-c:a", "aac", "-b:a", "128k", "-shortest", path)
        else:
            folder = WORK if song in ZIPPED else songs
            tone_mp3(os.path.join(folder, name + ".mp3"), tone(song), SONG_SECONDS, RATE, WORK)
            with open(os.path.join(folder, name + ".cdg"), "wb") as f:
                f.write(cdg_stream(SONG_SECONDS, [(i, 15 - i, (i * song) % 16) for i in range(16)], song))
            path = os.path.join(songs, name + ".mp3")
            if song in ZIPPED:
                path = os.path.join(songs, name + ".zip")
                with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
                    for ext in (".mp3", ".cdg"):
                        z.write(os.path.join(WORK, name + ext), name + ext)
        paths.append(path)
    entries = ["%s~%d~0~0~0" % (stem(song), song) for song in range(SONGS)]
    lists = [("filepathlist.dat", paths), ("alias.dat", entries)]
    lists += [("set%d.dat" % n, [entries[s] for s in songs_]) for n, songs_ in SETS.items()]
    for name, lines in lists:
        with open(os.path.join(HOME, name), "wb") as f:
            f.write(b"".join(line.encode() + b"\r\n" for line in lines))
    # What the capture device hears while a song is recorded: a tone of its own.
    run("sox", "-n", "-r", str(RATE), "-c", "2", "-e", "floating-point", "-b", "32", "-t", "raw",
        os.path.join(WORK, "capture.raw"), "synth", "30", "sine", str(CAPTURE_TONE), "vol", "0.3")


class Show:
    """The set positions the keys move, as the window keeps them: which song each start
    asks for."""

    def __init__(self):
        self.set, self.position = 1, 0
        self.asked = []  # (song, how, seconds since the start)

    def _wrap(self):
        if self.position >= len(SETS[self.set]):
            self.set = self.set % len(SETS) + 1
            self.position = 0

    def start(self, how, t):
        """A start from the current position (the space bar, timed play, Play)."""
        self._wrap()
        song = SETS[self.set][self.position]
        self.position += 1
        self.asked.append((song, how, t))
        return song

    def after_start_by_space(self):
        self._wrap()  # the space bar goes on to the next set when this one is used up

    def choose(self, set_, row):
        self.set, self.position = set_, row

    def other_than_last(self, choices):
        """The first (set, row) of `choices` whose song is not the one asked for last:
        the show never plays a song twice in a row, so that a gap inside one song's
        sound is always a dropout."""
        last = self.asked[-1][0] if self.asked else None
        return next(c for c in choices if SETS[c[0]][c[1]] != last)


# ---- the process ---------------------------------------------------------------------

def proc_figures(pid):
    with open("/proc/%d/status" % pid) as f:
        status = f.read()
    rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1)) / 1024.0
    threads = int(re.search(r"Threads:\s+(\d+)", status).group(1))
    fds = len(os.listdir("/proc/%d/fd" % pid))
    return rss, fds, threads


class Sampler:
    def __init__(self, pid, started):
        self.pid, self.started = pid, started
        self.samples = []  # (t, rss MB, fds, threads)
        self.checkpoints = []  # the same, at the start of each round
        self.stop = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while not self.stop.wait(1.0):
            try:
                self.samples.append((time.monotonic() - self.started,) + proc_figures(self.pid))
            except (OSError, AttributeError):
                return

    def checkpoint(self):
        figures = (time.monotonic() - self.started,) + proc_figures(self.pid)
        self.checkpoints.append(figures)
        return figures


# ---- the rounds ----------------------------------------------------------------------

class Soak:
    def __init__(self, window, sound, phone, watcher, show, started):
        self.window, self.sound, self.phone, self.watcher = window, sound, phone, watcher
        self.show, self.started = show, started
        self.misses = []

    def now(self):
        return time.monotonic() - self.started

    def expect(self, song, what, seconds=8.0):
        """Waits until `song` sounds; a miss is noted, the show goes on."""
        try:
            wait_until("song %d" % (song + 1), lambda: self.sound.sounding() == song, seconds)
            say("%.0f s, %s: song %d" % (self.now(), what, song + 1))
        except Failure:
            heard = self.sound.sounding()
            self.misses.append("%.0f s, %s: asked for song %d, heard %s" % (
                self.now(), what, song + 1, "nothing" if heard is None else "song %d" % (heard + 1)))
            say("MISS " + self.misses[-1])

    def until_silent(self, seconds=10.0):
        try:
            wait_until("silence", lambda: self.sound.silent_for() > 0.3, seconds)
        except Failure:
            self.misses.append("%.0f s: still sounding after %.0f s" % (self.now(), seconds))
            say("MISS " + self.misses[-1])

    def stop(self, song, press):
        """Stops `song` if it still plays; a press after its end would start the next."""
        if self.sound.sounding() == song:
            press()
        else:
            say("%.0f s: song %d ended before its stop" % (self.now(), song + 1))
        self.until_silent()

    def space_with_keys(self):
        """Space starts the next song; the stage keys while it plays; space stops it."""
        song = self.show.start("space", self.now())
        self.window.keys("space")
        self.show.after_start_by_space()
        self.expect(song, "space")
        # Performance mode, the lyrics offset, the key, levelling, the lyrics window, the
        # lyrics-only mode, and back to the setup screen by 'd'.
        self.window.keys("p", "bracketright", "bracketleft", "plus")
        time.sleep(0.3)
        self.window.keys("minus", "n", "n", "w")
        time.sleep(0.4)
        self.window.keys("w", "p", "d", "c", "c")
        self.stop(song, lambda: self.window.keys("space"))

    def to_its_end(self):
        song = self.show.start("space", self.now())
        self.window.keys("space")
        self.show.after_start_by_space()
        self.expect(song, "space, played to its end")
        self.until_silent(SONG_SECONDS + 5)

    def timed(self, set_, row):
        """From the set's first song; timed play starts the second 5 s after the first ends."""
        self.phone.command(do="row", set=set_, row=row)
        self.show.choose(set_, row)
        song = self.show.start("space", self.now())
        self.window.keys("space")
        self.show.after_start_by_space()
        self.expect(song, "space before timed play")
        self.window.keys("t")
        self.until_silent(SONG_SECONDS + 5)
        song = self.show.start("timed play", self.now())
        self.expect(song, "timed play", 12.0)
        time.sleep(1.0)
        self.stop(song, lambda: self.window.keys("space"))  # stops it and timed play

    def from_the_phone(self, set_, row):
        self.phone.command(do="set", set=set_ % len(SETS) + 1)
        self.phone.command(do="row", set=set_, row=row)
        self.show.choose(set_, row)
        song = self.show.start("the phone's Play", self.now())
        self.phone.command(do="space")
        self.show.after_start_by_space()
        self.expect(song, "the phone's Play")
        self.phone.command(do="key", step=1)
        time.sleep(0.4)
        self.phone.command(do="key", step=-1)
        self.phone.command(do="level")
        self.phone.command(do="level")
        self.stop(song, lambda: self.phone.command(do="space"))

    def recording(self, set_, row):
        """A song recorded: a click on "R" plays the chosen one, another stops both."""
        self.phone.command(do="row", set=set_, row=row)
        self.show.choose(set_, row)
        self.window.keys("p")
        song = self.show.start("the recording's start", self.now())
        self.window.click_record()
        self.expect(song, "recording")
        time.sleep(1.5)
        self.stop(song, self.window.click_record)
        self.window.keys("p", "d")  # lyrics only, then the setup screen
        check_recording(song)

    def remote_off_and_on(self):
        self.watcher.on.clear()
        self.window.keys("r")
        wait_until("the port closed", self.phone.closed, 10)
        self.window.keys("r")
        self.phone.pair(self.window.pin())
        self.watcher.phone.pair(self.window.pin())
        self.watcher.on.set()
        self.window.keys("c", "c")  # a key closes the box


def check_recording(song):
    """The recording holds the capture device's tone."""
    path = os.path.join(HOME, "RecordedSongs", stem(song) + ".wav")
    with open(path, "rb") as f:
        data = f.read()
    samples = array.array("h", data[44:len(data) // 4 * 4])[0::2]
    if len(samples) < RATE:
        raise Failure("%s holds %d frames" % (path, len(samples)))
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a > 0) != (b > 0))
    heard = crossings * RATE / (2.0 * len(samples))
    if abs(heard - CAPTURE_TONE) > 0.05 * CAPTURE_TONE:
        raise Failure("%s holds a tone of %.0f Hz, not the capture device's %d" % (path, heard, CAPTURE_TONE))


def start_lyrimo(port, sound_path):
    config = os.path.join(WORK, "config")
    os.makedirs(os.path.join(config, "Lyrimo"))
    with open(os.path.join(config, "Lyrimo", "Lyrimo.conf"), "w") as f:
        f.write("[remote]\non=true\nport=%d\n" % port)
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound_path,
               SDL_DISKAUDIOFILEIN=os.path.join(WORK, "capture.raw"), XDG_CONFIG_HOME=config,
               HOME=os.path.join(WORK, "user"))
    env.pop("SDL_DISKAUDIODELAY", None)  # the device takes sound at the pace it is heard
    # A block of 128 KB or more is mapped on its own and goes back to the system when
    # freed. Left to itself glibc raises that threshold once such a block is freed, and
    # from then on keeps the 33 MB of a video song's queued frames in its heaps after the
    # song at one time and returns them at another: two round starts in the same state
    # then differ by that much with nothing leaked. Fixed, the resident memory between
    # songs is what Lyrimo holds, and a leak shows as it grows.
    env["MALLOC_MMAP_THRESHOLD_"] = "131072"
    log = open(os.path.join(WORK, "lyrimo.log"), "w")
    return subprocess.Popen([LYRIMO], cwd=HOME, env=env, stdout=log, stderr=subprocess.STDOUT)


def free_port():
    with socket.socket() as s:
        s.bind(("", 0))
        return s.getsockname()[1]


def report(show, sound, sampler, soak):
    heard = [t for t in sound.snapshot()]
    asked = [song for song, _, _ in show.asked]
    matcher = difflib.SequenceMatcher(a=asked, b=[t.song for t in heard], autojunk=False)
    wrong = 0  # each song asked for and not heard, and each heard and not asked for
    for op, a0, a1, b0, b1 in matcher.get_opcodes():
        if op == "equal":
            continue
        wrong += max(a1 - a0, b1 - b0)
        say("%s: asked %s; heard %s" % (
            op, ", ".join("song %d (%s at %.0f s)" % (s + 1, how, t) for s, how, t in show.asked[a0:a1]) or "nothing",
            ", ".join("song %d for %.2f s" % (t.song + 1, t.seconds()) for t in heard[b0:b1]) or "nothing"))
    for line in soak.misses:
        say("miss: " + line)
    dropout_frames = 0
    for t in heard:
        for at, frames in t.dropouts:
            say("dropout of %.1f ms in song %d, %.2f s into the sound" % (1000.0 * frames / RATE, t.song + 1,
                                                                        at / float(RATE)))
        dropout_frames += t.dropout_frames

    # From the first round start after a minute to the last: the same state of the show.
    points = [c for c in sampler.checkpoints if c[0] >= FIRST_MINUTE] or sampler.checkpoints[-1:]
    first, last = points[0], sampler.checkpoints[-1]
    samples = sampler.samples + sampler.checkpoints
    end = max(s[0] for s in samples)
    early = max(s[1] for s in samples if s[0] <= FIRST_MINUTE)
    late = max(s[1] for s in samples if s[0] >= end - FIRST_MINUTE)
    for s in sampler.samples[::5]:
        say("sample at %4.0f s: %.1f MB resident, %d files, %d threads" % s)
    for c in sampler.checkpoints:
        say("round start at %4.0f s: %.1f MB resident, %d files, %d threads" % c)
    say("the most resident memory in the first minute: %.1f MB; in the last: %.1f MB" % (early, late))
    print("soak-rss-growth-mb %.1f" % (last[1] - first[1]))
    print("soak-fd-growth %d" % (last[2] - first[2]))
    print("soak-thread-growth %d" % (last[3] - first[3]))
    print("soak-songs-played %d" % len(heard))
    print("soak-wrong-songs %d" % wrong)
    print("soak-dropout-ms %.1f" % (1000.0 * dropout_frames / RATE))


def main():
    make_show()
    say("the show is made")
    sound = Sound(os.path.join(WORK, "sound.pipe"), SONGS, os.environ.get("SOAK_KEEP_SOUND") or None)
    port = free_port()
    lyrimo = start_lyrimo(port, sound.path)
    started = time.monotonic()
    try:
        app = application()
        window = Window(app)
        url = find_label(app, r"http://[0-9.]+:%d/" % port).name
        host = url[len("http://"):].rsplit(":", 1)[0]
        if not host.startswith("10."):
            raise Failure("the remote listens on %s, not in the soak's own network" % host)
        phone, second = Phone(host, port), Phone(host, port)
        pin = window.pin()
        phone.pair(pin)
        second.pair(pin)
        say("the remote at %s paired twice" % url)
        window.keys("c", "c")  # a key closes the box
        watcher = Watcher(second)
        watcher.on.set()
        sampler = Sampler(lyrimo.pid, started)
        show = Show()
        soak = Soak(window, sound, phone, watcher, show, started)
        round_ = 0
        while time.monotonic() - started < SECONDS:
            time.sleep(1.0)
            c = sampler.checkpoint()
            say("round %d at %.0f s: %.1f MB, %d files, %d threads" % ((round_,) + c))
            soak.space_with_keys()
            soak.to_its_end()
            soak.timed(*show.other_than_last([(1 + (round_ + k) % 3, 0) for k in range(3)]))
            soak.from_the_phone(*show.other_than_last([(1 + (round_ + k) % 4, (round_ + k) % 2) for k in range(4)]))
            soak.recording(*show.other_than_last([(1 + (round_ + k + 2) % 4, 0) for k in range(4)]))
            if round_ % 3 == 1:  # the first time inside the first minute
                soak.remote_off_and_on()
            if lyrimo.poll() is not None:
                raise Failure("Lyrimo ended by itself with %d" % lyrimo.returncode)
            round_ += 1
        time.sleep(1.0)
        sampler.checkpoint()
        sampler.stop.set()
        watcher.stop.set()
        say("%d rounds in %.0f s; the device took %.0f s of sound; the phones' failures: %d; "
            "the watching phone sent %d" % (round_, time.monotonic() - started, sound.frames / float(RATE),
                                              phone.failures + second.failures, watcher.sent))
        window.keys("Escape")
        try:
            lyrimo.wait(20)
        except subprocess.TimeoutExpired:
            raise Failure("Lyrimo did not end after Escape")
        time.sleep(0.5)
        report(show, sound, sampler, soak)
    except Failure:
        subprocess.run(["import", "-window", "root", os.path.join(WORK, "failure.png")])
        raise
    finally:
        if lyrimo.poll() is None:
            lyrimo.kill()
            lyrimo.wait()


run_driver(main)
