"""The phone remote holds under attack: the real Lyrimo (remote on, under a 256-open-files
limit) in the run's own network namespace, a phone paired with the PIN the window shows
(read through AT-SPI), then short forms of the attacks of bench/remote/attack.py from the
namespace's other address, as from a second phone: a 64 MB body, a chunked 64 MB body, a
32 MB header line, a header flood for 5 s and 300 idle connections. While the idle
connections are held, and again after every attack, the paired phone's command is
answered and the space bar starts a song (sound written); Lyrimo's resident memory grows
by less than 64 MB over its level before the attacks. Only function is checked, never
how fast.

Usage: remote_attack_e2e.py LYRIMO WORK-FOLDER ATTACK-PY
"""

import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import time

from e2e_common import Failure, run_driver, say
from remote_show import (Show, application, free_port, label, other_address, rss_mb, soon, stop, window_key)

LYRIMO, WORK, ATTACK = sys.argv[1:4]
SHOW = Show(LYRIMO, WORK)
FILES_LIMIT = ["prlimit", "--nofile=256:20000"]
GROWTH_LIMIT_MB = 64
IDLE_CONNECTIONS = 300
ATTACKS = [("body", ["--mb", "64"]), ("chunked", ["--mb", "64"]), ("header-line", ["--mb", "32"]),
           ("header-flood", ["--seconds", "5"])]


class Phone:
    """A paired phone: the page's requests, sent from the address Lyrimo listens on."""

    def __init__(self, host, port):
        self.host, self.port, self.cookie = host, port, None

    def post(self, path, body):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=10)
        try:
            headers = {"Origin": "http://%s:%d" % (self.host, self.port), "X-Lyrimo-Remote": "1",
                       "Content-Type": "application/json"}
            if self.cookie:
                headers["Cookie"] = self.cookie
            connection.request("POST", path, json.dumps(body), headers)
            answer = connection.getresponse()
            return answer.status, answer.getheader("Set-Cookie"), answer.read()
        except OSError as e:
            return None, None, str(e).encode()
        finally:
            connection.close()

    def pair(self, pin):
        status, cookie, body = self.post("/pair", {"pin": pin})
        if status != 200 or not cookie:
            raise Failure("pairing with the PIN shown gave %s %r" % (status, body))
        self.cookie = cookie.split(";")[0]

    def command_works(self, step):
        status, _, body = self.post("/command", {"do": "key", "step": step})
        if status != 200:
            return "the paired phone's command got %s %r" % (status, body[:200])
        return None


def space_starts_a_song():
    """None when the space bar starts a song (sound written) and stops it again."""
    before = SHOW.sound_size()
    window_key("space")
    try:
        soon("sound after space", lambda: SHOW.sounding_since(before), 15)
    except Failure as e:
        return str(e)
    window_key("space")
    return None


def checked(phone, when, failures):
    problems = [p for p in (phone.command_works(+1), phone.command_works(-1), space_starts_a_song()) if p]
    failures += ["%s: %s" % (when, problem) for problem in problems]
    say("the phone's command and the space bar %s: %s" % (when, "; ".join(problems) or "work"))


def idle_connections(host, port, source):
    held = []
    end = time.monotonic() + 30
    while len(held) < IDLE_CONNECTIONS and time.monotonic() < end:
        s = socket.socket()
        s.settimeout(0.5)
        try:
            s.bind((source, 0))
            s.connect((host, port))
            held.append(s)
        except OSError:
            s.close()
    return held


def main():
    SHOW.make()
    port = free_port()
    # A sanitized build keeps what is freed in quarantine (256 MB unless told), which
    # would count as growth: a small one keeps the memory check about what is held.
    asan = (os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=8:thread_local_quarantine_size_kb=64").lstrip(":")
    lyrimo = SHOW.start(port, FILES_LIMIT, {"ASAN_OPTIONS": asan})
    failures = []
    try:
        app = application()
        url = label(app, r"http://[0-9.]+:%d/" % port)
        host = url[len("http://"):].split(":")[0]
        if host not in os.environ.get("NETNS_ADDRESSES", "").split():
            raise Failure("the window shows %s, not an address of the run's own network namespace" % url)
        pin = label(app, r"PIN [0-9]{6}").split()[1]
        window_key("c")  # the next key closes the box
        phone = Phone(host, port)
        phone.pair(pin)
        checked(phone, "before the attacks", failures)
        if failures:
            raise Failure("; ".join(failures))
        time.sleep(1)
        samples = []
        for _ in range(20):
            samples.append(rss_mb(lyrimo.pid))
            time.sleep(0.05)
        before = statistics.median(samples)
        peak = before
        source = other_address(host)
        for kind, options in ATTACKS:
            client = subprocess.Popen([sys.executable, ATTACK, kind, host, str(port), "--source", source,
                                       "--seconds", "30"] + options, stderr=subprocess.PIPE, text=True)
            while client.poll() is None and lyrimo.poll() is None:
                peak = max(peak, rss_mb(lyrimo.pid) or 0)
                time.sleep(0.05)
            say("%s; %.0f MB at most so far" % (client.communicate()[1].strip(), peak))
            if lyrimo.poll() is not None:
                raise Failure("Lyrimo ended (%s) during the %s attack" % (lyrimo.returncode, kind))
            checked(phone, "after the %s attack" % kind, failures)
        held = idle_connections(host, port, source)
        say("%d idle connections held from %s" % (len(held), source))
        checked(phone, "while %d idle connections are held" % len(held), failures)
        peak = max(peak, rss_mb(lyrimo.pid) or 0)
        for s in held:
            s.close()
        time.sleep(1)
        checked(phone, "after the idle connections closed", failures)
        peak = max(peak, rss_mb(lyrimo.pid) or 0)
        say("memory: %.0f MB before the attacks, %.0f MB at most" % (before, peak))
        if peak - before >= GROWTH_LIMIT_MB:
            failures.append("Lyrimo's memory grew by %.0f MB under the attacks (limit %d)" % (
                peak - before, GROWTH_LIMIT_MB))
        if failures:
            raise Failure("; ".join(failures))
        say("the remote held")
    finally:
        out = stop(lyrimo)
        if out:
            print(out)


run_driver(main)
