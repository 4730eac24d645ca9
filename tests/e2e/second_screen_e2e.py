"""Drives the real Lyrimo with two screens; run by second_screen_e2e.sh inside an X
server whose display has two screens (:N.0 1024 x 768, :N.1 1280 x 720).

A song of set 1 started with the space bar; 'w' opens the lyrics window full-screen on
the second screen, whose picture must equal lyrimo-cdg's stretched to 1000 x 720 in the
middle with the border colour around it; 'w' closes it; Escape ends Lyrimo.

Usage: second_screen_e2e.py LYRIMO LYRIMO-CDG WORK-FOLDER [SCREENSHOT-FOLDER]
"""

import os
import shutil
import subprocess
import sys
import time

from e2e_common import cdg_stream, differing_pixels, Failure, framed, rgb, run_driver, say, wait_until

LYRIMO, CDG_TOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
SHOTS = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
HOME = os.path.join(WORK, "home")
DISPLAY = os.environ["DISPLAY"].split(".")[0]  # the display, without a screen number


def run(*command, display=None):
    env = dict(os.environ, DISPLAY=display) if display else None
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env).stdout


def make_song():
    """One song in the library and in set 1; returns its CD+G file."""
    os.makedirs(os.path.join(HOME, "ziptmp"))  # started before: no disclaimer
    wav = os.path.join(WORK, "song.wav")
    mp3 = os.path.join(HOME, "STAGE SONG.mp3")
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "20", "sine", "440", "vol", "0.3")
    run("lame", "--quiet", "-b", "128", wav, mp3)
    cdg = os.path.join(HOME, "STAGE SONG.cdg")
    with open(cdg, "wb") as f:
        f.write(cdg_stream(20, [((i * 5) % 16, i, 15 - i) for i in range(16)], 3))
    for name, line in (("filepathlist.dat", mp3), ("alias.dat", "STAGE SONG"), ("set1.dat", "STAGE SONG~0~0~0~0")):
        with open(os.path.join(HOME, name), "wb") as f:
            f.write(line.encode() + b"\r\n")
    return cdg


def windows(name, screen):
    out = subprocess.run(["xdotool", "search", "--screen", str(screen), "--onlyvisible", "--name", name],
                         capture_output=True, text=True).stdout.split()
    return out


def key(window, name):
    run("xdotool", "windowfocus", "--sync", window)
    run("xdotool", "key", "--window", window, name)
    time.sleep(0.3)


def save(path):
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        shutil.copy(path, SHOTS)


def main():
    cdg = make_song()
    env = dict(os.environ, DISPLAY=DISPLAY + ".0", SDL_AUDIODRIVER="disk",
               SDL_DISKAUDIOFILE=os.path.join(WORK, "sound.raw"))
    lyrimo = subprocess.Popen([LYRIMO], cwd=HOME, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
    try:
        main_window = wait_until("the main window", lambda: (windows("^Lyrimo V1.0:", 0) or [None])[0], seconds=30.0)
        say("main window on screen 0")
        key(main_window, "space")
        time.sleep(1.5)  # the picture is whole after half a second
        key(main_window, "w")
        lyrics = wait_until("the lyrics window on screen 1", lambda: (windows("^Lyrimo lyrics$", 1) or [None])[0])
        time.sleep(1.0)
        info = run("xwininfo", "-id", lyrics, display=DISPLAY + ".1").decode()
        geometry = [line.split(":")[1].strip() for line in info.splitlines()
                    if line.strip().startswith(("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))]
        if geometry != ["0", "0", "1280", "720"]:
            raise Failure("the lyrics window does not fill the second screen: " + " ".join(geometry))
        say("lyrics window full-screen on screen 1 (1280 x 720)")

        shot = os.path.join(WORK, "second-screen.png")
        run("import", "-window", "root", shot, display=DISPLAY + ".1")
        save(shot)
        expected = os.path.join(WORK, "expected.png")
        run(CDG_TOOL, "render", cdg, "--at", "3000", "-o", expected)
        # 300 x 216 fitted to 1280 x 720: 1000 x 720, 140 pixels of border at each side.
        differing = differing_pixels(rgb(shot), framed(rgb(expected), 1280, 720, 140, 0, 1000, 720))
        if differing:
            save(expected)
            raise Failure("the second screen differs from lyrimo-cdg's picture in %d pixels" % differing)
        say("second screen equals lyrimo-cdg render --at 3000 scaled to 1000x720 in its border colour")

        key(main_window, "w")
        wait_until("the lyrics window to close", lambda: not windows("^Lyrimo lyrics$", 1))
        with open(os.path.join(WORK, "config", "Lyrimo", "Lyrimo.conf")) as f:
            if "lyricsScreen=" not in f.read():
                raise Failure("the chosen screen is not in the settings")
        say("'w' closed it; the chosen screen is in the settings")

        key(main_window, "Escape")
        lyrimo.wait(10)
        if lyrimo.returncode != 0:
            raise Failure("Lyrimo ended with %d" % lyrimo.returncode)
    finally:
        if lyrimo.poll() is None:
            lyrimo.kill()
            lyrimo.wait()
        output = lyrimo.stdout.read()
        if output.strip():
            print(output)


run_driver(main)
