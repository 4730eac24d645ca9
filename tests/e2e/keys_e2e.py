"""The show's keys as a desktop sends them, to the real Lyrimo; run by keys_e2e.sh inside
an X server with a window manager.

Set 1 holds five songs, each a tone of its own. Four space presses queued at once start
and stop the first two songs and leave nothing playing; the space bar held for 2 s (the X
server repeating it) starts the third song once; 'p' and 'w' (the lyrics window, on the
only screen, opened without taking the keyboard) and then space stop it; the next space
starts the fourth. What played is read from the sound SDL's disk driver was handed: the
driver writes into a pipe read here, and each song start opens it anew.

Usage: keys_e2e.py LYRIMO WORK-FOLDER
"""

import array
import os
import subprocess
import sys
import threading
import time

from e2e_common import Failure, cdg_stream, say, wait_until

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
        wav = os.path.join(WORK, stem + ".wav")
        run("sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", wav, "synth", str(SONG_SECONDS), "sine", str(tone),
            "vol", "0.3")
        run("lame", "--quiet", "-b", "128", wav, os.path.join(songs, stem + ".mp3"))
        os.remove(wav)
        with open(os.path.join(songs, stem + ".cdg"), "wb") as f:
            f.write(cdg_stream(SONG_SECONDS, [(i, 15 - i, i) for i in range(16)], index))
        paths.append(os.path.join(songs, stem + ".mp3"))
        entries.append("%s~%d~0~0~0" % (stem, index))
    for name, lines in (("filepathlist.dat", paths), ("alias.dat", entries), ("set1.dat", entries)):
        with open(os.path.join(HOME, name), "wb") as f:
            f.write(b"".join(line.encode() + b"\r\n" for line in lines))


# ---- the sound ---------------------------------------------------------------------

class Take:
    """The sound of one opening of the output: one song started."""

    def __init__(self):
        self.left = array.array("f")  # the left channel (the stream is float, stereo)
        self.open = True

    def sounding_seconds(self):
        """How long it held a tone (10 ms blocks that are not silent)."""
        block = RATE // 100
        loud = sum(1 for i in range(0, len(self.left) - block + 1, block)
                   if max(abs(x) for x in self.left[i:i + block]) > 0.05)
        return loud / 100.0

    def tone(self):
        """Its tone in Hz, from the zero crossings of its sounding part; 0 when silent."""
        sounding = [x for x in self.left if abs(x) > 1e-4]
        if len(sounding) < RATE // 10:
            return 0
        crossings = sum(1 for a, b in zip(sounding, sounding[1:]) if (a < 0) != (b < 0))
        return crossings / 2.0 / (len(sounding) / RATE)

    def song(self):
        """The number of the song whose tone it held (1 to 5), or None."""
        tone = self.tone()
        for number, expected in enumerate(TONES, 1):
            if abs(tone - expected) < 15:
                return number
        return None


class Sound:
    """Reads the pipe SDL's disk driver writes into: every opening of the output by the
    player is a take of its own, which ends when the player closes the output."""

    def __init__(self, path):
        os.mkfifo(path)
        self.path = path
        self.takes = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            with open(self.path, "rb") as pipe:  # waits for the player to open the output
                take = Take()
                with self.lock:
                    self.takes.append(take)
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
                        take.left.extend(frames[0::2])
                with self.lock:
                    take.open = False

    def snapshot(self):
        with self.lock:
            return list(self.takes)

    def playing(self):
        """The take still open, if any."""
        with self.lock:
            return next((t for t in self.takes if t.open), None)


# ---- the window ----------------------------------------------------------------------

def xwindow(title):
    def search():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None
    return wait_until("a window named " + title, search)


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

        # Four presses queued at once: start 1, stop, start 2, stop. Songs stopped that
        # soon may sound too briefly to be told apart.
        keys("space", "space", "space", "space")
        wait_until("two starts, then nothing playing",
                   lambda: len(sound.snapshot()) >= 2 and sound.playing() is None)
        time.sleep(1.0)
        takes = sound.snapshot()
        if sound.playing() or len(takes) != 2 or any(t.song() not in (None, n) for n, t in enumerate(takes, 1)):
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


try:
    main()
except (Failure, subprocess.CalledProcessError) as e:
    detail = e.stderr.decode() if isinstance(e, subprocess.CalledProcessError) and e.stderr else ""
    print("e2e: FAILED: %s %s" % (e, detail), flush=True)
    sys.exit(1)
