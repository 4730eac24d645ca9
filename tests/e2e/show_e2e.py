"""Drives the real Lyrimo through a show; run by show_e2e.sh inside an X server with a
window manager and an accessibility bus.

First run declined, then accepted; a library built from a tree of songs opened in the
folder list; a set of two songs filled from the library and played one by one with the
space bar; lyrics-only mode compared pixel for pixel with lyrimo-cdg's picture; into
performance mode and back; the same set under timed play; Escape.

Usage: show_e2e.py LYRIMO LYRIMO-CDG WORK-FOLDER [SCREENSHOT-FOLDER]
"""

import os
import re
import shutil
import subprocess
import sys
import time
import zipfile

import pyatspi

from e2e_common import application, cdg_stream, descendants, differing_pixels, Failure, rgb, run_driver, say, stretched, wait_until, xwindow

LYRIMO, CDG_TOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
SHOTS = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
HOME = os.path.join(WORK, "home")
SOUND = os.path.join(WORK, "sound.raw")  # what SDL's disk driver was handed


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# ---- songs made here ---------------------------------------------------------------

def make_song(folder, stem, seconds, tone, colours, seed):
    wav = os.path.join(WORK, stem + ".wav")
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds), "sine", str(tone),
        "vol", "0.3")
    run("lame", "--quiet", "-b", "128", wav, os.path.join(folder, stem + ".MP3"))
    os.remove(wav)
    with open(os.path.join(folder, stem + ".CDG"), "wb") as f:
        f.write(cdg_stream(seconds, colours, seed))


def zip_song(folder, stem):
    # Zipped, as most karaoke collections are, with capital extensions.
    with zipfile.ZipFile(os.path.join(folder, stem + ".ZIP"), "w", zipfile.ZIP_DEFLATED) as z:
        for ext in (".MP3", ".CDG"):
            z.write(os.path.join(WORK, stem + ext), stem + ext)


def make_songs():
    """Two zipped songs, the second in a sub-folder; returns their CD+G files."""
    songs = os.path.join(HOME, "SONGS")
    os.makedirs(os.path.join(songs, "MORE"))
    palette_a = [(i, 15 - i, (i * 3) % 16) for i in range(16)]
    palette_b = [((i * 5) % 16, i, 15 - i) for i in range(16)]
    make_song(WORK, "FIRST SONG", 4, 330, palette_a, 1)
    make_song(WORK, "SECOND SONG", 20, 440, palette_b, 2)
    zip_song(songs, "FIRST SONG")
    zip_song(os.path.join(songs, "MORE"), "SECOND SONG")
    return os.path.join(WORK, "FIRST SONG.CDG"), os.path.join(WORK, "SECOND SONG.CDG")


# ---- the window, through the X server and the accessibility tree ------------------

class Lyrimo:
    def __init__(self):
        # A user of our own: the first run makes its launchers on this desktop and menu.
        user = os.path.join(WORK, "user")
        os.makedirs(os.path.join(user, "Desktop"), exist_ok=True)
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=SOUND, HOME=user,
                   XDG_CONFIG_HOME=os.path.join(user, ".config"), XDG_DATA_HOME=os.path.join(user, ".local/share"),
                   XDG_DESKTOP_DIR=os.path.join(user, "Desktop"))
        self.process = subprocess.Popen([LYRIMO], cwd=HOME, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)

    def running(self):
        return self.process.poll() is None

    def exit_code(self, seconds=10):
        try:
            self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("Lyrimo did not end")
        output = self.process.stdout.read()
        if self.process.returncode != 0:
            print(output)
        return self.process.returncode

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(root, role, name, shown=True):
    """The control with that role and name (patterns), among those shown, those hidden
    or (shown None) all."""
    for node in descendants(root):
        if re.fullmatch(role, node.getRoleName()) and re.fullmatch(name, node.name or "") and \
                (shown is None or showing(node) == shown):
            return node
    return None


def control(root, role, name, shown=True):
    return wait_until("%s %r%s" % (role, name, "" if shown else " hidden"),
                      lambda: find(root, role, name, shown))


def key(window, name):
    run("xdotool", "windowactivate", "--sync", window)
    run("xdotool", "key", name)
    time.sleep(0.2)


def click(node, row=None, row_height=None, double=False):
    """A left click in the middle of a control, or on one of its rows."""
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    cy = y + h // 2 if row is None else y + 2 + int((row + 0.5) * row_height)
    run("xdotool", "mousemove", "--sync", str(x + w // 2), str(cy))
    run("xdotool", "click", "--repeat", "2" if double else "1", "--delay", "80", "1")
    time.sleep(0.3)


def lines(name):
    path = os.path.join(HOME, name)
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [l for l in f.read().split(b"\r\n") if l]


def sound_size():
    return os.path.getsize(SOUND) if os.path.exists(SOUND) else 0


def sound_flows():
    """Whether sound (not silence) reached the device in the last moments."""
    before = sound_size()
    time.sleep(0.3)
    if not os.path.exists(SOUND):
        return False
    with open(SOUND, "rb") as f:
        f.seek(before)
        return any(f.read())


def client_size(window):
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    return int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1))


def screenshot(window, name):
    path = os.path.join(WORK, name + ".png")
    run("import", "-window", window, path)
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        shutil.copy(path, SHOTS)
    return path


# ---- the run -------------------------------------------------------------------

def first_run():
    os.makedirs(HOME)
    lyrimo = Lyrimo()
    box = xwindow("^Lyrimo$")
    key(box, "Escape")
    if lyrimo.exit_code() != 0:
        raise Failure("declining the disclaimer did not end Lyrimo cleanly")
    if os.path.exists(os.path.join(HOME, "snog.ini")):
        raise Failure("a declined first run made the settings file")
    say("first run declined: Lyrimo ended and made no settings")


def main():
    first_run()
    _, second_cdg = make_songs()

    lyrimo = Lyrimo()
    try:
        key(xwindow("^Lyrimo$"), "Return")
        window = xwindow("^Lyrimo V1.0:")
        app = application()
        say("first run accepted: main window shown")

        # The library: the song folder opened in the folder list, then built.
        folders = control(app, "list", "Folders")
        click(control(folders, "list item", r"\s*SONGS"), double=True)
        click(control(app, "check box", "Include Sub-Directories"))
        click(control(app, "check box", r"Zip\?"))
        click(control(app, "push button", "Create File List"))
        wait_until("the library files", lambda: len(lines("alias.dat")) == 2)
        library = control(app, "(list|filler)", "Library")
        say("library built: " + ", ".join(l.decode().split("~")[0] for l in lines("alias.dat")))

        # Set 1 filled with both songs from the library (rows of the list's own height).
        click(control(app, "radio button", "1"))
        _, _, _, list_height = library.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        row_height = 13 * list_height / 401  # the list's design height and row height
        click(library, row=0, row_height=row_height)
        click(library, row=1, row_height=row_height)
        wait_until("set 1 to hold two songs", lambda: len(lines("set1.dat")) == 2)
        say("set 1: " + ", ".join(l.decode().split("~")[0] for l in lines("set1.dat")))

        # One by one with the space bar; "Set-Song" of the performance panel tells which.
        set_song = control(app, "label", "Set-Song", shown=None)
        key(window, "space")
        wait_until("the first song to play", lambda: set_song.name == "1-1" and sound_flows())
        key(window, "space")
        key(window, "space")
        wait_until("the second song to play", lambda: set_song.name == "1-2" and sound_flows())
        say("space bar played 1-1, then 1-2")

        # Lyrics only: the window shows nothing but the CD+G picture, stretched over the
        # whole client area (the window manager's frame is around it).
        time.sleep(1.0)
        key(window, "d")
        wait_until("the panels to go", lambda: find(app, "push button", "Play", shown=True) is None)
        time.sleep(0.5)
        shot = screenshot(window, "lyrics-only")
        cw, ch = client_size(window)
        expected = os.path.join(WORK, "expected.png")
        run(CDG_TOOL, "render", second_cdg, "--at", "3000", "-o", expected)
        differing = differing_pixels(rgb(shot), stretched(rgb(expected), cw, ch))
        if differing:
            if SHOTS:
                shutil.copy(expected, SHOTS)
            raise Failure("lyrics-only picture differs from lyrimo-cdg's in %d pixels" % differing)
        say("lyrics-only picture equals lyrimo-cdg render --at 3000 scaled to %dx%d" % (cw, ch))

        # Performance mode and back.
        key(window, "p")
        control(app, "radio button", "Park")  # the performance panel's own
        if find(app, "push button", "Create File List", shown=True):
            raise Failure("the setup box shows in performance mode")
        shot = screenshot(window, "performance")
        lyrics = os.path.join(WORK, "performance-lyrics.png")
        run("convert", shot, "-crop", "600x432+0+0", "+repage", lyrics)
        differing = differing_pixels(rgb(lyrics), stretched(rgb(expected), 600, 432))
        if differing:
            raise Failure("performance mode's lyrics differ from lyrimo-cdg's in %d pixels" % differing)
        key(window, "p")
        wait_until("performance mode to end", lambda: find(app, "radio button", "Park", shown=True) is None)
        key(window, "d")
        control(app, "push button", "Create File List")
        screenshot(window, "setup")
        say("performance mode showed the lyrics in 600x432; left it; setup shown again")

        # Timed play: the set again from its start, the next song five seconds after the end.
        key(window, "space")  # stops the second song
        wait_until("silence", lambda: not sound_flows())  # noqa
        key(window, "t")
        timer = control(app, "check box", "Timer")
        wait_until("Timer to be checked", lambda: timer.getState().contains(pyatspi.STATE_CHECKED))
        click(control(app, "(list|filler)", "Set"), row=0, row_height=row_height)  # the set from its start
        click(control(app, "push button", "Play"))
        wait_until("timed play to start set 1", lambda: set_song.name == "1-1" and sound_flows())
        wait_until("the first song to end", lambda: not sound_flows(), seconds=8)
        ended = time.monotonic()
        wait_until("the next song under timed play", lambda: set_song.name == "1-2" and sound_flows(), seconds=9)
        gap = time.monotonic() - ended
        if not 4.0 < gap < 6.5:
            raise Failure("the next song came %.1f s after the end" % gap)
        say("timed play: 1-2 followed 1-1 after %.1f s" % gap)

        key(window, "Escape")
        if lyrimo.exit_code() != 0:
            raise Failure("Escape did not end Lyrimo cleanly")
        say("Escape quit")
    except Failure:
        dump_tree()
        os.makedirs(SHOTS or WORK, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(SHOTS or WORK, "failure.png")])
        raise
    finally:
        lyrimo.kill()


def dump_tree():
    """What the window showed when a step failed."""
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None or app.name != "Lyrimo":
                continue
            def show(node, depth):
                print("%s%s %r%s" % ("  " * depth, node.getRoleName(), node.name,
                                     "" if showing(node) else " (hidden)"))
                for k in range(node.childCount):
                    child = node.getChildAtIndex(k)
                    if child is not None:
                        show(child, depth + 1)
            show(app, 0)
    except Exception as e:  # the tree is only a help for reading the failure
        print("no accessibility tree: %s" % e)


run_driver(main)
