"""The phone remote under attack, from the real binary inside the run's own network
namespace (attack.sh starts it there, on a virtual X server under a window manager).

remote-undisturbed-key-to-sound-ms, remote-get-flood-key-to-sound-ms,
remote-header-flood-key-to-sound-ms: the space bar pressed on the window (through the X
server) to the first sounding byte SDL's disk driver writes, 99th percentile, with nothing
else, during a `GET /` flood and during a header flood (attack.py), in blocks taken in
turn so the machine's load falls on each alike; remote-flood-key-to-sound-ms is the worse
of the two floods.
remote-attack-rss-mb-<attack>: the most Lyrimo's resident memory (VmRSS, every 50 ms)
grows above its level just before, during a 512 MB body, a 256 MB header line, 1,100 idle
connections and a chunked 512 MB body, in turn, each against a Lyrimo of its own started
under a 1,024-open-files limit;
remote-attack-rss-mb is the most of the four. An attack is cut short once Lyrimo has
grown by 2 GB (the figure is then at least that), so the run cannot take the machine's
memory.

Usage: attack_bench.py LYRIMO WORK-FOLDER
REMOTE_FLOOD_PRESSES sets the presses of each block (34; three blocks a condition, so the
99th percentile of 102 is the second worst).
"""

import math
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from e2e_common import Failure, run_driver, say  # noqa: E402
from remote_show import (Show, activate_window, free_port, key_to_sound_ms, listening_address,  # noqa: E402
                         other_address, rss_mb, stop)

ATTACK = os.path.join(HERE, "attack.py")
PRESSES = int(os.environ.get("REMOTE_FLOOD_PRESSES", "34"))
ROUNDS = 3
RSS_CAP_MB = 2048
FILES_LIMIT = ["prlimit", "--nofile=1024:20000"]
MEMORY_ATTACKS = [("body", []), ("header-line", []), ("idle", ["--count", "1100"]), ("chunked", [])]


def attack(kind, host, port, *options):
    """An attack from the namespace's other address, as from a second phone."""
    return subprocess.Popen([sys.executable, ATTACK, kind, host, str(port), "--source", other_address(host)] +
                            list(options),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def ended(process, seconds=15):
    """Ends an attack (SIGTERM: a flood stops and says how it went) and returns its line."""
    if process.poll() is None:
        process.terminate()
    try:
        return process.communicate(timeout=seconds)[1].strip()
    except subprocess.TimeoutExpired:
        process.kill()
        return process.communicate()[1].strip() + " (killed)"


def p99(values):
    ordered = sorted(values)
    return ordered[math.ceil(0.99 * len(ordered)) - 1]


def key_figures(show):
    port = free_port()
    lyrimo = show.start(port)
    try:
        host = listening_address(port)
        say("Lyrimo listens on %s:%d" % (host, port))
        activate_window()
        key_to_sound_ms(show)  # the first song opens the sound device: not counted
        delays = {"undisturbed": [], "get-flood": [], "header-flood": []}
        for _ in range(ROUNDS):
            for condition in delays:
                flood = attack(condition, host, port, "--seconds", "900") if condition != "undisturbed" else None
                if flood:
                    time.sleep(1)
                activate_window()
                try:
                    for _ in range(PRESSES):
                        delays[condition].append(key_to_sound_ms(show))
                finally:
                    if flood:
                        say(ended(flood))
        for condition, values in delays.items():
            say("%s: space to sound %.1f ms median, %.1f p99, %.1f worst of %d" % (
                condition, statistics.median(values), p99(values), max(values), len(values)))
        return {condition: p99(values) for condition, values in delays.items()}
    finally:
        out = stop(lyrimo)
        if out:
            print(out)


def settled_rss(pid):
    samples = []
    for _ in range(20):
        samples.append(rss_mb(pid))
        time.sleep(0.05)
    if None in samples:
        raise Failure("Lyrimo ended before an attack")
    return statistics.median(samples)


def rss_figures(show):
    """Each attack against a Lyrimo of its own, so what one leaves behind does not move the
    next one's starting level."""
    growth = {}
    for kind, options in MEMORY_ATTACKS:
        port = free_port()
        lyrimo = show.start(port, FILES_LIMIT)
        try:
            host = listening_address(port)
            activate_window()
            time.sleep(2)
            before = settled_rss(lyrimo.pid)
            client = attack(kind, host, port, "--seconds", "30", *options)
            peak, capped, after = before, False, None
            while after is None or time.monotonic() < after:
                rss = rss_mb(lyrimo.pid)
                if rss is None:
                    break
                peak = max(peak, rss)
                if peak - before > RSS_CAP_MB and client.poll() is None:
                    client.kill()
                    capped = True
                if after is None and client.poll() is not None:
                    after = time.monotonic() + 1
                time.sleep(0.05)
            how = ended(client)
            growth[kind] = peak - before
            say("%s: %.0f MB before, %.0f MB at most (+%.1f)%s; %s%s" % (
                kind, before, peak, peak - before, ", cut short at the cap" if capped else "", how,
                "" if lyrimo.poll() is None else "; Lyrimo ended (%s)" % lyrimo.returncode))
        finally:
            out = stop(lyrimo)
            if out:
                print(out)
    return growth


def main():
    show = Show(sys.argv[1], sys.argv[2])
    show.make()
    keys = key_figures(show)
    growth = rss_figures(show)
    for kind, _ in MEMORY_ATTACKS:
        print("remote-attack-rss-mb-%s %.1f" % (kind, growth[kind]))
    print("remote-attack-rss-mb %.1f" % max(growth.values()))
    print("remote-undisturbed-key-to-sound-ms %.1f" % keys["undisturbed"])
    print("remote-get-flood-key-to-sound-ms %.1f" % keys["get-flood"])
    print("remote-header-flood-key-to-sound-ms %.1f" % keys["header-flood"])
    print("remote-flood-key-to-sound-ms %.1f" % max(keys["get-flood"], keys["header-flood"]))


run_driver(main)
