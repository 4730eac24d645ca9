"""What the end-to-end drivers share: failing and waiting, songs of one tone, CD+G streams
written here, and pictures compared pixel for pixel with the player's own stretching."""

import os
import subprocess
import sys
import time

PACKETS_PER_SECOND = 300


class Failure(Exception):
    pass


def say(text):
    print("e2e: " + text, flush=True)


def wait_until(what, test, seconds=10.0):
    end = time.monotonic() + seconds
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def run_driver(main):
    """Runs a driver's main; a failure is printed as the run's last line and ends it with 1."""
    try:
        main()
    except (Failure, subprocess.CalledProcessError) as e:
        detail = e.stderr.decode() if isinstance(e, subprocess.CalledProcessError) and e.stderr else ""
        print("e2e: FAILED: %s %s" % (e, detail), flush=True)
        sys.exit(1)


def tone_mp3(path, tone, seconds, rate, scratch):
    """An MP3 of a sine tone (sox, then lame), made through a WAV file in `scratch`."""
    wav = os.path.join(scratch, os.path.basename(path) + ".wav")
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", "2", "-b", "16", wav, "synth", str(seconds), "sine",
                    str(tone), "vol", "0.3"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    subprocess.run(["lame", "--quiet", "-b", "128", wav, path], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)
    os.remove(wav)


def cdg_packet(instruction, data):
    data = bytes(data) + bytes(16 - len(data))
    return bytes([0x09, instruction, 0, 0]) + data + bytes(4)


def cdg_stream(seconds, colours, seed):
    """A CD+G stream that draws its whole picture (border included) in the first half
    second and then only pads: from then on every position shows the same picture."""
    packets = [cdg_packet(30, b"".join(bytes([(r << 2) | (g >> 2), ((g & 3) << 4) | b])
                                       for r, g, b in colours[:8])),
               cdg_packet(31, b"".join(bytes([(r << 2) | (g >> 2), ((g & 3) << 4) | b])
                                       for r, g, b in colours[8:])),
               cdg_packet(1, [seed % 16, 0]),
               cdg_packet(2, [(seed + 5) % 16])]
    for k in range(120):
        row, column = 1 + k % 16, 1 + (k * 7 + seed) % 48
        pixels = [(0x3F if (line + k + seed) % 3 else 0x15) for line in range(12)]
        packets.append(cdg_packet(6, [k % 16, (k + seed + 3) % 16, row, column] + pixels))
    packets += [bytes(24)] * (int(seconds * PACKETS_PER_SECOND) + 300 - len(packets))
    return b"".join(packets)


def rgb(png):
    """A picture's size and its pixels as bytes, three per pixel."""
    size = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True).stdout.split()
    pixels = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return int(size[0]), int(size[1]), pixels


def stretched(picture, width, height):
    """Nearest-neighbour stretch where every target pixel takes the source pixel under its
    centre; a centre on a border between two source pixels takes the one after it."""
    sw, sh, pixels = picture
    columns = [(2 * x + 1) * sw // (2 * width) for x in range(width)]
    rows = [(2 * y + 1) * sh // (2 * height) for y in range(height)]
    scaled = {}
    out = []
    for r in rows:
        if r not in scaled:
            row = pixels[3 * sw * r:3 * sw * (r + 1)]
            scaled[r] = b"".join(row[3 * c:3 * c + 3] for c in columns)
        out.append(scaled[r])
    return width, height, b"".join(out)


def framed(picture, width, height, left, top, inner_width, inner_height):
    """`picture` stretched to inner_width x inner_height at (left, top) of a width x height
    frame filled with its top-left pixel (the border colour)."""
    border = picture[2][0:3]
    _, _, inner = stretched(picture, inner_width, inner_height)
    row_bytes = 3 * inner_width
    out = [border * width] * top
    for y in range(inner_height):
        out.append(border * left + inner[y * row_bytes:(y + 1) * row_bytes] +
                   border * (width - left - inner_width))
    out += [border * width] * (height - top - inner_height)
    return width, height, b"".join(out)


def differing_pixels(a, b):
    if a[:2] != b[:2]:
        raise Failure("pictures of different sizes: %dx%d and %dx%d" % (a[0], a[1], b[0], b[1]))
    pa, pb = a[2], b[2]
    return sum(1 for i in range(0, len(pa), 3) if pa[i:i + 3] != pb[i:i + 3])


def application(seconds=60.0):
    """Lyrimo's application on the accessibility bus (AT-SPI, accessible_session.sh)."""
    import pyatspi  # only the runs that read the window need it

    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "Lyrimo":
                return app
        return None
    return wait_until("Lyrimo on the accessibility bus", find, seconds)


def descendants(node):
    """Every accessible below `node`, depth first."""
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def xwindow(title):
    """The X window id of the visible window named `title`."""
    def search():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None
    # A sanitized build's first start, on a busy machine, takes more than the usual 10 s.
    return wait_until("a window named " + title, search, seconds=30.0)
