"""What the runs of the phone remote share: a show of three 20 s songs in set 1, Lyrimo
started with the remote on, the window found and keyed through the X server, the sound
SDL's disk driver writes read back, and the process's memory and CPU read from /proc.
They run in a network namespace of their own (netns.sh)."""

import os
import re
import socket
import subprocess
import time

from e2e_common import Failure, application, cdg_stream, descendants, wait_until

RATE = 44100
SONG_SECONDS = 20


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def free_port():
    with socket.socket() as s:
        s.bind(("", 0))
        return s.getsockname()[1]


class Show:
    """Lyrimo (the binary at `lyrimo`) with an application folder under WORK/home with three songs in the library and in set 1
    (a folder started before, so no disclaimer), and the sound file Lyrimo writes."""

    def __init__(self, lyrimo, work):
        self.lyrimo = lyrimo
        self.work = work
        self.home = os.path.join(work, "home")
        self.sound = os.path.join(work, "sound.raw")
        self.starts = 0

    def make(self):
        songs = os.path.join(self.home, "songs")
        os.makedirs(songs)
        os.makedirs(os.path.join(self.home, "ziptmp"))
        paths, entries = [], []
        for index, tone in enumerate([330, 440, 550]):
            stem = "Song %d" % (index + 1)
            wav = os.path.join(self.work, stem + ".wav")
            run("sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", wav, "synth", str(SONG_SECONDS), "sine",
                str(tone), "vol", "0.3")
            run("lame", "--quiet", "-b", "128", wav, os.path.join(songs, stem + ".mp3"))
            os.remove(wav)
            with open(os.path.join(songs, stem + ".cdg"), "wb") as f:
                f.write(cdg_stream(SONG_SECONDS, [(i, 15 - i, i) for i in range(16)], index))
            paths.append(os.path.join(songs, stem + ".mp3"))
            entries.append("%s~%d~0~0~0" % (stem, index))
        for name, lines in (("filepathlist.dat", paths), ("alias.dat", entries), ("set1.dat", entries)):
            with open(os.path.join(self.home, name), "wb") as f:
                f.write(b"".join(line.encode() + b"\r\n" for line in lines))

    def start(self, port, prefix=(), env=None):
        """Lyrimo with the remote on at `port`, started through `prefix` (a command that
        execs its arguments, such as prlimit, so the process is Lyrimo's), with `env`
        added to its environment."""
        config = os.path.join(self.work, "config")
        os.makedirs(os.path.join(config, "Lyrimo"), exist_ok=True)
        with open(os.path.join(config, "Lyrimo", "Lyrimo.conf"), "w") as f:
            f.write("[remote]\non=true\nport=%d\n" % port)
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.sound, XDG_CONFIG_HOME=config,
                   **(env or {}))
        # Its output goes to a file, so a long run never blocks on a full pipe.
        self.starts += 1
        log = os.path.join(self.work, "lyrimo-%d.log" % self.starts)
        with open(log, "w") as out:
            process = subprocess.Popen(list(prefix) + [self.lyrimo], cwd=self.home, env=env, stdout=out,
                                       stderr=subprocess.STDOUT)
        process.log = log
        return process

    def sound_size(self):
        try:
            return os.path.getsize(self.sound)
        except FileNotFoundError:
            return 0

    def sounding_since(self, offset):
        """The byte offset of the first sounding byte written at or after `offset`, or None."""
        try:
            with open(self.sound, "rb") as f:
                f.seek(offset)
                data = f.read()
        except FileNotFoundError:
            return None
        silent = len(data) - len(data.lstrip(b"\0"))
        return offset + silent if silent < len(data) else None


def stop(process, seconds=5):
    """Ends a started Lyrimo; its output when it had ended by itself with a failure. Once a
    song has played, SDL's signal handlers can keep it from ending on SIGTERM: then it is
    killed after `seconds`."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return ""
    if process.returncode in (0, -15):
        return ""
    with open(process.log, errors="replace") as f:
        return "Lyrimo ended with %s:\n%s" % (process.returncode, f.read())


def listening_address(port, seconds=60):
    """The address Lyrimo listens on at `port`, as `ss` shows it in this namespace; it must
    be one of the namespace's own."""
    def find():
        out = subprocess.run(["ss", "-tlnH", "sport = :%d" % port], capture_output=True, text=True).stdout
        found = re.search(r"\s([0-9.]+):%d\s" % port, out)
        return found.group(1) if found else None
    address = wait_until("Lyrimo listening on port %d" % port, find, seconds)
    if address not in os.environ.get("NETNS_ADDRESSES", "").split():
        raise Failure("Lyrimo listens on %s, not on an address of the run's own network namespace" % address)
    return address


def label(app, pattern):
    def search():
        for node in descendants(app):
            if node.getRoleName() == "label" and re.fullmatch(pattern, node.name or ""):
                return node.name
        return None
    return wait_until("a label %r" % pattern, search, 30)


def other_address(host):
    """An address of the run's namespace that is not `host`: where a second phone's
    connections come from."""
    return next(a for a in os.environ.get("NETNS_ADDRESSES", "").split() if a != host)


def activate_window():
    out = wait_until("the main window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Lyrimo V1.0:"], capture_output=True, text=True).stdout.split(),
        30)  # a sanitized build's first start, on a busy machine
    # A window found before the window manager has framed it cannot be activated yet.
    wait_until("the main window activated", lambda: subprocess.run(
        ["xdotool", "windowactivate", "--sync", out[0]], capture_output=True).returncode == 0)


def window_key(name):
    activate_window()
    run("xdotool", "key", name)


def soon(what, test, seconds=10.0):
    """wait_until with a short step, for the figures. Waits while `test` gives None or
    False; any other value, 0 among them (sound from the file's first byte), ends it."""
    end = time.monotonic() + seconds
    while True:
        value = test()
        if value is not None and value is not False:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.002)


def key_to_sound_ms(show):
    """Space on the (active) window to the first sounding byte written, in ms; then space
    again stops the song, and the sound is let go quiet before the next press."""
    before = show.sound_size()
    pressed = time.monotonic()
    run("xdotool", "key", "space")
    soon("sound after space on the window", lambda: show.sounding_since(before), 15)
    delay = (time.monotonic() - pressed) * 1000.0
    time.sleep(0.2)
    run("xdotool", "key", "space")
    quiet(show)
    return delay


def quiet(show, seconds=10):
    """Waits until nothing sounding has been written for 0.2 s."""
    end = time.monotonic() + seconds
    mark, since = show.sound_size(), time.monotonic()
    while time.monotonic() - since < 0.2:
        if time.monotonic() > end:
            raise Failure("the sound did not stop")
        time.sleep(0.02)
        size = show.sound_size()
        if show.sounding_since(mark) is not None:
            since = time.monotonic()
        mark = size


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mb(pid):
    """The process's resident memory (VmRSS) in MB, or None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except (FileNotFoundError, ProcessLookupError):
        return None
    return None
