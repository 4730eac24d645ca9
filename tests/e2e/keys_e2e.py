"""The show's keys as a desktop sends them, to the real Lyrimo; run by keys_e2e.sh inside
an X server with a window manager.

Set 1 holds five songs, each a tone of its own. Four space presses queued at once start
and stop the first two songs and leave nothing playing; the space bar held for 2 s (the X
server repeating it) starts the third song once; 'p' and 'w' (the lyrics window, on the
only screen, opened without taking the keyboard) and then space stop it; the next space
starts the fourth. What played is read from the sound SDL's disk driver was handed: the
driver writes into a pipe read here, and each song is known by its tone.

Usage: keys_e2e.py LYRIMO WORK-FOLDER
"""

import array
import os
import subprocess
import sys
import threading
import time

from e2e_common import cdg_stream, Failure, run_driver, say, tone_mp3, wait_until, xwindow

LYRIMO, WORK = sys.argv[1], sys.argv[2]
HOME = os.path.join(WORK, "home")
SOUND = os.path.join(WORK, "sound.pipe")
RATE = 44100
TONES = [330, 440, 550, 660, 770]  # the songs of set 1, in order
SONG_SECONDS = 30


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_show():
    """Five songs in the library and in set 1; an application folder started before."""
    songs = os.path.join(HOME, "songs")
    os.makedirs(songs)
    os.makedirs(os.path.join(HOME, "ziptmp"))  # not the first run: no disclaimer
    paths, entries = [], []
    for index, tone in enumerate(TONES):
        stem = "song %d" % (index + 1)
        tone_mp3(os.path.join(songs, stem + ".mp3"), tone, SONG_SECONDS, RATE, WORK)
        with open(os.path.join(songs, stem + ".cdg"), "wb") as f:
            f.write(cdg_stream(SONG_SECONDS, [(i, 15 - i, i) for i in range(16)], index))
        paths.append(os.path.join(songs, stem + ".mp3"))
        entries.append("%s~%d~0~0~0" % (stem, index))
    for name, lines in (("filepathlist.dat", paths), ("alias.dat", entries), ("set1.dat", entries)):
        with open(os.path.join(HOME, name), "wb") as f:
            f.write(b"".join(line.encode() + b"\r\n" for line in lines))


# ---- the sound ---------------------------------------------------------------------

class Take:
    """One song heard from its start to its stop: a run of one song's tone in the sound."""

    def __init__(self, number):
        self.number = number
        self.samples = 0  # sounding samples of the left channel
        self.open = True

    def sounding_seconds(self):
        return self.samples / float(RATE)

    def song(self):
        """The number of the song whose tone it held (1 to 5)."""
        return self.number


# Half a period of each song's tone, in samples: the spacing of its zero crossings.
HALF_PERIODS = [RATE / (2.0 * tone) for tone in TONES]
SILENCE = RATE // 10  # this many samples of exact silence end a take (100 ms)
SETTLE = 4  # half periods of a new tone before it counts as a new song


def song_of_spacing(spacing):
    for number, half in enumerate(HALF_PERIODS, 1):
        if abs(spacing - half) < 0.12 * half:
            return number
    return None


class Sound:
    """Reads the pipe SDL's disk driver writes into. The output stream stays open from
    song to song, and silence flows through it while nothing plays, so the takes are
    told apart by the sound itself: a take is a run of one song's tone (known by the
    spacing of its zero crossings), ended by 100 ms of silence or by another song's
    tone."""

    def __init__(self, path):
        os.mkfifo(path)
        self.path = path
        self.takes = []
        self.lock = threading.Lock()
        self.index = 0
        self.last_sign = 0
        self.last_crossing = None
        self.zeros = 0
        self.candidate, self.candidate_count = None, 0
        threading.Thread(target=self._read, daemon=True).start()

    def _current(self):
        return self.takes[-1] if self.takes and self.takes[-1].open else None

    def _feed(self, left):
        for x in left:
            self.index += 1
            take = self._current()
            if x == 0.0:
                self.zeros += 1
                if self.zeros >= SILENCE and take:
                    take.open = False
                    self.last_crossing, self.last_sign = None, 0
                    self.candidate, self.candidate_count = None, 0
                continue
            self.zeros = 0
            if take:
                take.samples += 1
            sign = 1 if x > 0 else -1
            if self.last_sign and sign != self.last_sign:
                if self.last_crossing is not None:
                    number = song_of_spacing(self.index - self.last_crossing)
                    if number is not None and (take is None or number != take.number):
                        if number == self.candidate:
                            self.candidate_count += 1
                        else:
                            self.candidate, self.candidate_count = number, 1
                        if self.candidate_count >= SETTLE:
                            if take:
                                take.open = False
                            started = Take(number)
                            started.samples = int(SETTLE * HALF_PERIODS[number - 1])
                            self.takes.append(started)
                            self.candidate, self.candidate_count = None, 0
                    elif number is not None:
                        self.candidate, self.candidate_count = None, 0
                self.last_crossing = self.index
            self.last_sign = sign

    def _read(self):
        while True:
            with open(self.path, "rb") as pipe:  # waits for the player to open the output
                rest = b""
                while True:
                    data = pipe.read1(65536)
                    if not data:
                        break
                    data = rest + data
                    whole = len(data) // 8 * 8
                    frames = array.array("f", data[:whole])
                    rest = data[whole:]
                    with self.lock:
                        self._feed(frames[0::2])
                with self.lock:
                    take = self._current()
                    if take:
                        take.open = False

    def snapshot(self):
        with self.lock:
            return list(self.takes)

    def playing(self):
        """The take still sounding, if any."""
        with self.lock:
            return self._current()


# ---- the window ----------------------------------------------------------------------


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()


def keys(*names):
    """Keys to whatever window has the keyboard, all in one go, at xdotool's own pace
    (12 ms from one to the next): a release and the next press at the same millisecond
    is what X makes of a held key, never a hand."""
    run("xdotool", "key", *names)


def describe(takes):
    return ", ".join("song %s for %.2f s%s" % (t.song(), t.sounding_seconds(), " (playing)" if t.open else "")
                     for t in takes) or "nothing"


def main():
    make_show()
    sound = Sound(SOUND)
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=SOUND, HOME=os.path.join(WORK, "user"))
    lyrimo = subprocess.Popen([LYRIMO], cwd=HOME, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
    try:
        window = xwindow("^Lyrimo V1.0:")
        run("xdotool", "windowactivate", "--sync", window)
        wait_until("the main window to have the keyboard", lambda: active_window() == window)
        time.sleep(0.5)

        # Four presses queued at once: start 1, stop, start 2, stop. A song stopped 12 ms
        # after its start may be stopped before the device asked for its first sound, so
        # either may go unheard; the held space bar below then plays song 3, which shows
        # that both started.
        keys("space", "space", "space", "space")
        time.sleep(0.5)
        try:
            wait_until("nothing playing after four presses", lambda: sound.playing() is None)
        except Failure as e:
            raise Failure("%s; heard: %s" % (e, describe(sound.snapshot())))
        time.sleep(1.0)
        takes = sound.snapshot()
        heard = [t.song() for t in takes]
        if sound.playing() or heard not in ([], [1], [2], [1, 2]):
            raise Failure("after four presses at once: " + describe(takes))
        say("four presses at once: %s; nothing plays" % describe(takes))
        before = len(takes)

        # The space bar held for 2 s: the X server repeats it; one start of song 3.
        run("xdotool", "keydown", "space")
        time.sleep(2.0)
        run("xdotool", "keyup", "space")
        time.sleep(0.5)
        takes = sound.snapshot()[before:]
        if len(takes) != 1 or not takes[0].open or takes[0].song() != 3 or takes[0].sounding_seconds() < 1.5:
            raise Failure("the held space bar played " + describe(takes))
        say("held space bar: " + describe(takes))

        # 'p' and 'w': performance mode and the lyrics window, which leaves the keyboard
        # with the main window; then space stops song 3.
        keys("p")
        time.sleep(0.3)
        keys("w")
        xwindow("^Lyrimo lyrics$")
        time.sleep(0.5)
        if active_window() != window:
            raise Failure("the lyrics window took the keyboard")
        keys("space")
        wait_until("song 3 to stop", lambda: sound.playing() is None)
        say("'p', 'w' and space: the lyrics window opened beside; " + describe(sound.snapshot()[before:]))

        # The next press plays the next song of the set: none was skipped.
        keys("space")
        wait_until("the next song to sound", lambda: any(t.song() for t in sound.snapshot()[before + 1:]))
        time.sleep(0.5)
        takes = sound.snapshot()[before + 1:]
        if len(takes) != 1 or not takes[0].open or takes[0].song() != 4:
            raise Failure("the next press played " + describe(takes))
        say("next space: " + describe(takes))

        keys("Escape")
        try:
            lyrimo.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("Lyrimo did not end")
        output = lyrimo.stdout.read()
        if lyrimo.returncode != 0:
            print(output)
            raise Failure("Lyrimo ended with %d" % lyrimo.returncode)
        say("Escape quit")
    except Failure:
        subprocess.run(["import", "-window", "root", os.path.join(WORK, "failure.png")])
        raise
    finally:
        if lyrimo.poll() is None:
            lyrimo.kill()
            lyrimo.wait()


run_driver(main)
