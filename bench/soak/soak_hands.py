"""The soak's hands: the window, driven through the X server (xdotool) and read through
its accessibility tree (AT-SPI), and the phones, talking to the remote over HTTP as its
page does."""

import http.client
import json
import re
import socket
import subprocess
import threading
import time

import pyatspi

from e2e_common import Failure, application, descendants, say, wait_until


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# ---- the window ----------------------------------------------------------------------


def find_label(app, pattern, seconds=30):
    def search():
        for node in descendants(app):
            if node.getRoleName() == "label" and re.fullmatch(pattern, node.name or ""):
                return node
        return None
    return wait_until("a label %r" % pattern, search, seconds)


class Window:
    def __init__(self, app):
        self.app = app
        self.record_at = None
        self.id = wait_until("the main window", lambda: (subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Lyrimo V1.0:"], capture_output=True,
            text=True).stdout.split() or [None])[0], 30)

    def activate(self):
        # On a busy machine the window manager can take a while to come up.
        wait_until("the main window activated", lambda: subprocess.run(
            ["xdotool", "windowactivate", "--sync", self.id], capture_output=True).returncode == 0, 60)

    def keys(self, *names, pause=0.1):
        self.activate()
        for name in names:
            run("xdotool", "key", name)
            time.sleep(pause)

    def click_record(self):
        """A click on the green "R" of the performance panel (found once: the window
        stays where it is)."""
        if not self.record_at:
            box = find_label(self.app, "R", 10).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            self.record_at = (str(box.x + box.width // 2), str(box.y + box.height // 2))
        run("xdotool", "mousemove", *self.record_at, "click", "1")
        run("xdotool", "mousemove", "5", "5")

    def pin(self):
        return find_label(self.app, r"PIN [0-9]{6}").name.split()[1]


# ---- the phone -----------------------------------------------------------------------

class Phone:
    """A paired phone, as the remote's page talks to it: the page's header, Host and
    Origin, the session cookie."""

    def __init__(self, host, port):
        self.host, self.port = host, port
        self.cookie = None
        self.lock = threading.Lock()
        self.failures = 0

    def _request(self, method, path, body=None):
        with self.lock:
            connection = http.client.HTTPConnection(self.host, self.port, timeout=5)
            try:
                address = "%s:%d" % (self.host, self.port)
                headers = {"Host": address}
                if method == "POST":
                    headers.update({"Origin": "http://" + address, "X-Lyrimo-Remote": "1",
                                    "Content-Type": "application/json"})
                if self.cookie:
                    headers["Cookie"] = self.cookie
                connection.request(method, path, body=json.dumps(body) if body is not None else None,
                                   headers=headers)
                answer = connection.getresponse()
                data = answer.read()
                cookie = answer.getheader("Set-Cookie")
                if cookie:
                    self.cookie = cookie.split(";")[0]
                return answer.status, data
            finally:
                connection.close()

    def pair(self, pin):
        self.cookie = None
        status, data = self._request("POST", "/pair", {"pin": pin})
        if status != 200:
            raise Failure("pairing answered %d: %r" % (status, data))

    def command(self, **body):
        status, data = self._request("POST", "/command", body)
        if status != 200:
            raise Failure("the command %r answered %d: %r" % (body, status, data))
        return json.loads(data)

    def state(self):
        status, data = self._request("GET", "/state")
        if status != 200:
            raise Failure("the state answered %d" % status)
        return json.loads(data)

    def closed(self):
        try:
            socket.create_connection((self.host, self.port), timeout=1).close()
            return False
        except ConnectionRefusedError:
            return True


class Watcher:
    """A second phone's page left open: the state every 3 s, and every other time the
    lyrics offset a step later and back. Paused while the remote is off."""

    def __init__(self, phone):
        self.phone = phone
        self.on = threading.Event()
        self.sent = 0
        self.stop = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        step = 0
        while not self.stop.wait(3.0):
            if not self.on.is_set():
                continue
            try:
                if step % 4 == 1:
                    self.phone.command(do="offset", step=1)
                elif step % 4 == 3:
                    self.phone.command(do="offset", step=-1)
                else:
                    self.phone.state()
                self.sent += 1
            except (Failure, OSError, ValueError) as e:
                if self.on.is_set():
                    self.phone.failures += 1
                    say("the watching phone: %s" % e)
            step += 1
