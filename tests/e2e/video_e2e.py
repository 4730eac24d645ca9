"""A video song played by the real Lyrimo; run by video_e2e.sh inside an X server with two
screens, the first (the main window's) under a window manager.

Set 1 holds an MP3+CDG song, a zipped song and a video song, each with a tone of its own.
The space bar plays them in order, each stopped by the next press; what played is read
afterwards from the sound SDL's disk driver was handed. While the video song plays, the
main window is photographed in setup, performance and lyrics-only modes, and the lyrics
window full-screen on the second screen. The video's frames carry their numbers as
blocks: each photograph must show the picture fitted to its area with its aspect kept
between black bars, and the frame due at the song's time, which the sound written so far
tells (the disk driver takes the sound at the pace it is heard, and the player's
position is the sound it handed over).

Usage: video_e2e.py LYRIMO WORK-FOLDER [SCREENSHOT-FOLDER]
"""

import array
import ctypes
import ctypes.util
import os
import re
import subprocess
import sys
import time
import zipfile

from e2e_common import cdg_stream, Failure, run_driver, say, tone_mp3, wait_until

LYRIMO, WORK = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
HOME = os.path.join(WORK, "home")
SOUND = os.path.join(WORK, "sound.raw")  # what SDL's disk driver was handed
DISPLAY = os.environ["DISPLAY"].split(".")[0]  # the display, without a screen number
RATE = 44100
FRAME_BYTES = 8  # two channels of 32-bit floats
SONGS = [("cdg song", 330), ("zipped song", 440), ("video song", 550)]  # set 1, in order

# The video: 16:9, 25 frames a second, its frame number drawn as ten blocks across the
# top (bit i in the cell i of 64 x 64 pixels: white for 1, black for 0), each block inside
# a grey margin so the picture's edges are grey all round and stand out from black bars.
# Ten bits count 40 s of frames.
VIDEO_W, VIDEO_H, FPS = 640, 360, 25
FRAME_MS = 1000 // FPS
BITS, CELL, MARGIN = 10, 64, 8
VIDEO_SECONDS = 30
# The frame shown may trail the sound handed over by this many frames (the window's tick,
# its painting and the X server), and lead it by one (the device takes sound a buffer at
# a time, and the position moves before the buffer is written). A picture over the whole
# window takes several times the work of performance mode's to convert and paint, and
# the test build on a busy machine then trails by up to 400 ms; there a frame is only
# asked to be no more than 15 frames late, which still tells a stale picture or a wrong
# one from the right one.
BEHIND, BEHIND_WHOLE_WINDOW, AHEAD = 2, 15, 1


def run(*command, display=None):
    env = dict(os.environ, DISPLAY=display) if display else None
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env).stdout


# ---- the songs ---------------------------------------------------------------------

def mp3_and_cdg(folder, stem, tone, seed, seconds=10):
    tone_mp3(os.path.join(folder, stem + ".mp3"), tone, seconds, RATE, WORK)
    with open(os.path.join(folder, stem + ".cdg"), "wb") as f:
        f.write(cdg_stream(seconds, [(i, 15 - i, (i * seed) % 16) for i in range(16)], seed))


def video_song(path, tone):
    inside = "gte(mod(X\\,{c})\\,{m})*lt(mod(X\\,{c})\\,{c}-{m})*gte(Y\\,{m})*lt(Y\\,{c}-{m})".format(c=CELL, m=MARGIN)
    bit = "mod(floor(N/pow(2\\,floor(X/{c})))\\,2)".format(c=CELL)
    # A white ring below them shows the picture's aspect at a glance.
    ring = "lt(abs(hypot(X-{x}\\,Y-{y})-{r})\\,4)".format(x=VIDEO_W // 2, y=(VIDEO_H + CELL) // 2, r=VIDEO_H // 3)
    picture = ("color=c=gray:s={w}x{h}:r={r}:d={d},"
               "geq=lum='if({inside}\\,255*{bit}\\,if({ring}\\,235\\,128))':cb=128:cr=128"
               .format(w=VIDEO_W, h=VIDEO_H, r=FPS, d=VIDEO_SECONDS, inside=inside, bit=bit, ring=ring))
    run("ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", picture,
        "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=%d:duration=%d" % (tone, RATE, VIDEO_SECONDS),
        "-ac", "2", "-af", "volume=0.6", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
        "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", path)


def make_show():
    """The three songs in the library and in set 1; an application folder started before."""
    songs = os.path.join(HOME, "songs")
    os.makedirs(songs)
    os.makedirs(os.path.join(HOME, "ziptmp"))  # not the first run: no disclaimer
    (cdg_stem, cdg_tone), (zip_stem, zip_tone), (video_stem, video_tone) = SONGS
    mp3_and_cdg(songs, cdg_stem, cdg_tone, 1)
    mp3_and_cdg(WORK, zip_stem, zip_tone, 2)
    with zipfile.ZipFile(os.path.join(songs, zip_stem + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for ext in (".mp3", ".cdg"):
            z.write(os.path.join(WORK, zip_stem + ext), zip_stem + ext)
    video_song(os.path.join(songs, video_stem + ".mp4"), video_tone)
    paths = [os.path.join(songs, cdg_stem + ".mp3"), os.path.join(songs, zip_stem + ".zip"),
             os.path.join(songs, video_stem + ".mp4")]
    entries = ["%s~%d~0~0~0" % (stem, index) for index, (stem, _) in enumerate(SONGS)]
    for name, lines in (("filepathlist.dat", paths), ("alias.dat", entries), ("set1.dat", entries)):
        with open(os.path.join(HOME, name), "wb") as f:
            f.write(b"".join(line.encode() + b"\r\n" for line in lines))


# ---- the sound written -------------------------------------------------------------

def sound_frames():
    """How much sound the device has taken so far, in frames."""
    return os.path.getsize(SOUND) // FRAME_BYTES if os.path.exists(SOUND) else 0


def sound_from(frame):
    with open(SOUND, "rb") as f:
        f.seek(frame * FRAME_BYTES)
        return f.read()


def first_sound(frame):
    """The first frame at or after `frame` that is not silence (None: silence so far). The
    stream stays open from song to song, with exact silence while nothing plays."""
    found = re.search(rb"[^\x00]", sound_from(frame))
    return None if found is None else frame + found.start() // FRAME_BYTES


def silent_lately():
    frames = sound_frames()
    return frames > RATE // 5 and not any(sound_from(frames - RATE // 5))


def tone_of(data):
    """The tone of a stretch of sound, from the zero crossings of its left channel."""
    samples = array.array("f", data[:len(data) // FRAME_BYTES * FRAME_BYTES])[0::2]
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a > 0) != (b > 0))
    return crossings * RATE / (2.0 * len(samples))


def takes():
    """(tone, seconds) of each run of sound between stretches of 100 ms of silence."""
    with open(SOUND, "rb") as f:
        data = f.read()
    silence = FRAME_BYTES * RATE // 10
    found, start = [], 0  # the stream opens with the first song: sound from its first byte
    for gap in re.finditer(rb"\x00{%d,}" % silence, data):
        if gap.start() > start:
            found.append((start, gap.start()))
        start = gap.end() // FRAME_BYTES * FRAME_BYTES
    if start < len(data):
        found.append((start, len(data)))
    result = []
    for begin, end in found:
        middle = (begin + end) // 2 // FRAME_BYTES * FRAME_BYTES
        half = min(RATE // 4, (end - begin) // FRAME_BYTES // 2) * FRAME_BYTES
        result.append((tone_of(data[middle - half:middle + half]), (end - begin) / float(FRAME_BYTES * RATE)))
    return result


# ---- the pictures --------------------------------------------------------------------

BRIGHT = bytes(1 if b > 60 else 0 for b in range(256))  # the picture's grey, and white
NOT_BLACK = bytes(1 if b > 24 else 0 for b in range(256))


def fitted(area_w, area_h):
    """The place of a 16:9 picture fitted into an area with its aspect kept, centred."""
    if area_w * VIDEO_H <= area_h * VIDEO_W:
        w, h = area_w, (area_w * VIDEO_H * 2 + VIDEO_W) // (VIDEO_W * 2)
    else:
        w, h = (area_h * VIDEO_W * 2 + VIDEO_H) // (VIDEO_H * 2), area_h
    return (area_w - w) // 2, (area_h - h) // 2, w, h


def picture_place(picture):
    """Where the video's picture stands in a photograph (x, y, w, h): the box of its
    bright pixels."""
    width, height, pixels = picture
    box = None
    for y in range(height):
        row = pixels[3 * y * width:3 * (y + 1) * width].translate(BRIGHT)
        first = row.find(1)
        if first < 0:
            continue
        left, right = first // 3, row.rfind(1) // 3
        box = [left, y, right, y] if box is None else [min(box[0], left), box[1], max(box[2], right), y]
    if box is None:
        raise Failure("no picture")
    return box[0], box[1], box[2] - box[0] + 1, box[3] - box[1] + 1


def bars_black(picture, place, right_only=False):
    """Whether everything around the picture is black (or only what is right of it)."""
    width, height, pixels = picture
    px, py, pw, ph = place
    for y in range(height):
        row = pixels[3 * y * width:3 * (y + 1) * width].translate(NOT_BLACK)
        if right_only or py <= y < py + ph:
            row = (b"" if right_only else row[:3 * px]) + row[3 * (px + pw):]
        if row.find(1) >= 0:
            return False
    return True


def frame_number(picture, place, row):
    """The number the blocks of the picture at `place` carry, read across the row `row` of
    the video's own pixels."""
    width, _, pixels = picture
    px, py, pw, ph = place
    number = 0
    for bit in range(BITS):
        x = px + int((bit * CELL + CELL / 2) * pw / VIDEO_W)
        y = py + int(row * ph / VIDEO_H)
        level = pixels[3 * (y * width + x) + 1]
        if level > 192:
            number |= 1 << bit
        elif level > 64:
            raise Failure("the block of bit %d at %d,%d is neither black nor white (%d)" % (bit, x, y, level))
    return number


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.c_void_p)]


class Camera:
    """Photographs straight from the X server (XGetImage through libX11): one takes a few
    milliseconds, where a program started for it takes half a second, so the sound
    written just before and just after it brackets the moment it shows closely."""

    def __init__(self):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XRootWindow.restype = ctypes.c_ulong
        x.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x = x
        self.display = x.XOpenDisplay(DISPLAY.encode())
        if not self.display:
            raise Failure("cannot open the display " + DISPLAY)

    def root(self, screen):
        return self.x.XRootWindow(self.display, screen)

    def shoot(self, window, width, height):
        """The top-left width x height of a window: (width, height, RGB bytes)."""
        image = self.x.XGetImage(self.display, window, 0, 0, width, height, ctypes.c_ulong(-1).value, 2)
        if not image:
            raise Failure("XGetImage failed")
        i = image.contents
        try:
            if i.bits_per_pixel != 32 or i.red_mask != 0xff0000 or i.blue_mask != 0xff:
                raise Failure("unexpected pixels: %d bits, red mask %x" % (i.bits_per_pixel, i.red_mask))
            raw = ctypes.string_at(i.data, i.bytes_per_line * height)
        finally:
            ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(i.destroy_image)(ctypes.cast(image, ctypes.c_void_p))
        if i.bytes_per_line != 4 * width:
            raw = b"".join(raw[y * i.bytes_per_line:y * i.bytes_per_line + 4 * width] for y in range(height))
        rgb = bytearray(3 * width * height)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
        return width, height, bytes(rgb)


def save(picture, name):
    """Keeps a photograph as a PNG (in the screenshot folder when one was given)."""
    width, height, pixels = picture
    ppm = os.path.join(WORK, name + ".ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height) + pixels)
    png = os.path.join(SHOTS or WORK, name + ".png")
    run("convert", ppm, png)
    os.remove(ppm)
    return png


class Show:
    def __init__(self, start):
        self.start = start  # the frame of the sound where the video song began

    def song_ms(self, frames):
        return (frames - self.start) * 1000 // RATE

    def check(self, name, shoot, setup=False, slack=1, behind=BEHIND):
        """Photographs a lyrics area (shoot() gives the photograph) until the frame shown is
        the one due at the song's time, and checks that the picture fills the area with
        its aspect kept (to `slack` pixels), black bars around it. In setup mode the panels
        cover most of it: the blocks are read along their top edge, above the panels, and
        only the bar on the right is seen whole. A machine busy with other work can hold
        the window's tick up for a moment, so a late frame is photographed again a few
        times; a frame ahead of the sound, or one always late, fails."""
        missed = []
        for attempt in range(8):
            before = sound_frames()
            picture = shoot()
            after = sound_frames()
            shot = "%s-%d" % (name.replace(" ", "-").replace(",", ""), attempt + 1)
            want = fitted(picture[0], picture[1])
            place = want if setup else picture_place(picture)
            if any(abs(a - b) > slack for a, b in zip(place, want)):
                raise Failure("%s: the picture stands at %s in %dx%d, not at %s (fitted with its aspect); see %s"
                              % (name, place, picture[0], picture[1], want, save(picture, shot)))
            if not bars_black(picture, place, right_only=setup):
                raise Failure("%s: the bars around the picture are not black; see %s" % (name, save(picture, shot)))
            number = frame_number(picture, place, MARGIN + 4 if setup else CELL // 2)
            low, high = self.song_ms(before) // FRAME_MS, self.song_ms(after) // FRAME_MS
            if number > high + AHEAD:
                raise Failure("%s: frame %d shown while %d-%d were due (%s)" % (name, number, low, high,
                                                                            save(picture, shot)))
            if low - behind <= number:
                say("%s: %dx%d picture at %d,%d in %dx%d; frame %d shown while frame %d%s was due (%s)%s"
                    % (name, place[2], place[3], place[0], place[1], picture[0], picture[1], number, low,
                       "" if high == low else "-%d" % high, os.path.basename(save(picture, shot)),
                       "; late before: " + ", ".join(missed) if missed else ""))
                return
            missed.append("frame %d while %d-%d were due" % (number, low, high))
            time.sleep(0.25)
        raise Failure("%s: %s (%s)" % (name, "; ".join(missed), save(picture, shot)))


# ---- the window ----------------------------------------------------------------------

def windows(name, screen):
    return subprocess.run(["xdotool", "search", "--screen", str(screen), "--onlyvisible", "--name", name],
                          capture_output=True, text=True).stdout.split()


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()


def key(window, name):
    run("xdotool", "windowactivate", "--sync", window)
    run("xdotool", "key", name)
    time.sleep(0.2)


def client_size(window):
    info = run("xwininfo", "-id", window).decode()
    return int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1))


def play_and_stop(window, stem):
    mark = sound_frames()
    key(window, "space")
    wait_until(stem + " to sound", lambda: first_sound(mark) is not None, seconds=20)
    time.sleep(1.0)
    key(window, "space")
    wait_until(stem + " to stop", silent_lately)
    say("space bar played and stopped " + stem)


def main():
    make_show()
    screens = re.findall(r"dimensions:\s+(\d+)x(\d+)", run("xdpyinfo").decode())
    (main_w, main_h), (tv_w, tv_h) = [(int(w), int(h)) for w, h in screens]
    main_screen, tv_screen = "%dx%d" % (main_w, main_h), "%dx%d" % (tv_w, tv_h)
    camera = Camera()
    env = dict(os.environ, DISPLAY=DISPLAY + ".0", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=SOUND,
               HOME=os.path.join(WORK, "user"))
    lyrimo = subprocess.Popen([LYRIMO], cwd=HOME, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
    try:
        window = wait_until("the main window", lambda: (windows("^Lyrimo V1.0:", 0) or [None])[0], seconds=30)
        run("xdotool", "windowactivate", "--sync", window)
        wait_until("the main window to have the keyboard", lambda: active_window() == window)
        time.sleep(0.5)

        # The MP3+CDG song and the zipped song, each started and stopped by the space bar.
        play_and_stop(window, SONGS[0][0])
        play_and_stop(window, SONGS[1][0])

        # The video song: the next press starts it.
        mark = sound_frames()
        key(window, "space")
        wait_until("the video song to sound", lambda: first_sound(mark) is not None, seconds=20)
        show = Show(first_sound(mark))
        time.sleep(1.0)

        def lyrics_area(performance=False):
            size = (600, 432) if performance else client_size(window)
            return lambda: camera.shoot(int(window), *size)

        def lyrics_window():
            return camera.shoot(camera.root(1), tv_w, tv_h)

        # The lyrics window enlarges the main window's frame, whose picture was rounded to
        # whole pixels there: its edges may stand a few pixels off.
        tv_slack = 1 + tv_w // 400

        # Setup mode: the picture over the whole window, under the setup panels.
        where = "main-" + main_screen
        show.check(where + "-setup", lyrics_area(), setup=True, behind=BEHIND_WHOLE_WINDOW)

        # Performance mode: 600 x 432 at the top left.
        key(window, "p")
        time.sleep(0.5)
        show.check(where + "-performance", lyrics_area(performance=True))

        # The lyrics window, full-screen on the second screen, beside performance mode.
        key(window, "w")
        wait_until("the lyrics window on screen 1", lambda: windows("^Lyrimo lyrics$", 1))
        time.sleep(1.0)
        show.check("lyrics-window-%s-beside-performance" % tv_screen, lyrics_window, slack=tv_slack)
        show.check(where + "-performance-with-the-lyrics-window", lyrics_area(performance=True))

        # Lyrics only: the picture over the whole window, in both windows.
        key(window, "p")
        time.sleep(0.5)
        show.check(where + "-lyrics-only", lyrics_area(), behind=BEHIND_WHOLE_WINDOW)
        show.check("lyrics-window-%s-beside-lyrics-only" % tv_screen, lyrics_window, slack=tv_slack,
                   behind=BEHIND_WHOLE_WINDOW)

        # Setup mode again; the lyrics window closed; the song stopped.
        key(window, "d")
        time.sleep(0.5)
        show.check(where + "-setup-again", lyrics_area(), setup=True, behind=BEHIND_WHOLE_WINDOW)
        key(window, "w")
        wait_until("the lyrics window to close", lambda: not windows("^Lyrimo lyrics$", 1))
        key(window, "space")
        wait_until("the video song to stop", silent_lately)

        key(window, "Escape")
        try:
            lyrimo.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("Lyrimo did not end")
        if lyrimo.returncode != 0:
            raise Failure("Lyrimo ended with %d" % lyrimo.returncode)
        say("Escape quit")

        # What played, from the sound: the three songs' tones in the set's order.
        heard = takes()
        described = ", ".join("%.0f Hz for %.1f s" % t for t in heard)
        tones = [tone for _, tone in SONGS]
        if len(heard) != len(tones) or any(abs(h - t) > 0.03 * t or s < 0.8 for (h, s), t in zip(heard, tones)):
            raise Failure("the sound written holds %s, not the tones %s in turn" % (described, tones))
        say("the space bar played the set in order: " + described)
    except Failure:
        save(camera.shoot(camera.root(0), main_w, main_h), "failure-" + main_screen)
        raise
    finally:
        if lyrimo.poll() is None:
            lyrimo.kill()
            lyrimo.wait()
        output = lyrimo.stdout.read()
        if output.strip():
            print(output)


run_driver(main)
