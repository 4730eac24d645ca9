"""Bounded attacks on the phone remote's port, for the benchmarks and the end-to-end run
that check the remote holds under them. Run them only inside a network namespace of the
run's own (tests/e2e/netns.sh): HOST is the address Lyrimo shows there.

Usage: attack.py KIND HOST PORT [--mb N] [--count N] [--seconds S] [--source ADDRESS]
  body          POST /command with the page's header, Host and Origin, Content-Length N MB
                (512), the body sent as fast as the server takes it
  chunked       the same body in 1 MB chunks
  header-line   one header line of N MB (256) that never ends
  idle          N connections (1100) opened and left idle
  get-flood     GET / on 8 keep-alive connections, four requests in flight on each
  header-flood  requests of 4,000 header lines each, one after another on 8 connections
--source sends from another address of the namespace, as a second phone on the network
would. Each stops when the server closes, when it has sent everything, or after S seconds (30);
the memory attacks then hold their connection 2 s more. A line on stderr says how it ended.
"""

import argparse
import errno
import resource
import selectors
import signal
import socket
import sys
import time

MB = 1 << 20
source = ""  # the address the attack's connections come from; the system's choice when empty
stopping = False  # SIGTERM ends a flood early, with its summary


def stop_soon(*_):
    global stopping
    stopping = True


def headers(host, port, method, path, extra=()):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: %s:%d" % (host, port)]
    lines += list(extra)
    return "\r\n".join(lines).encode() + b"\r\n"


def post_headers(host, port, extra):
    return headers(host, port, "POST", "/command",
                   ["Origin: http://%s:%d" % (host, port), "X-Lyrimo-Remote: 1", "Content-Type: application/json"] +
                   list(extra)) + b"\r\n"


def stream(host, port, head, pieces, deadline):
    """Sends `head`, then the pieces `pieces` yields, as fast as the server reads them;
    stops at the deadline or when the server closes or answers. How it ended, in words."""
    sent = 0
    with socket.create_connection((host, port), timeout=5, source_address=(source, 0)) as s:
        s.settimeout(0.5)
        try:
            s.sendall(head)
            for piece in pieces:
                view = memoryview(piece)
                while view:
                    if time.monotonic() > deadline:
                        return "time bound after %.0f MB" % (sent / MB)
                    try:
                        n = s.send(view)
                    except socket.timeout:
                        if answered(s):
                            return "the server answered after %.0f MB" % (sent / MB)
                        continue
                    view = view[n:]
                    sent += n
        except (BrokenPipeError, ConnectionResetError):
            return "the server closed after %.0f MB" % (sent / MB)
        how = "all %.0f MB sent" % (sent / MB)
        # Hold the connection a little, as a client that waits for its answer would.
        end = min(deadline, time.monotonic() + 2)
        while time.monotonic() < end:
            try:
                if not s.recv(65536):
                    return how + ", then the server closed"
            except socket.timeout:
                pass
            except ConnectionResetError:
                return how + ", then the server reset"
        return how


def answered(s):
    """Whether the server has sent something (an answer) or closed, without blocking (a
    socket with a timeout would first wait that long for something to read)."""
    timeout = s.gettimeout()
    s.setblocking(False)
    try:
        return s.recv(1, socket.MSG_PEEK) is not None
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        s.settimeout(timeout)


def body(host, port, mb, deadline):
    block = b"x" * MB
    return stream(host, port, post_headers(host, port, ["Content-Length: %d" % (mb * MB)]),
                  (block for _ in range(mb)), deadline)


def chunked(host, port, mb, deadline):
    chunk = b"%x\r\n" % MB + b"x" * MB + b"\r\n"
    return stream(host, port, post_headers(host, port, ["Transfer-Encoding: chunked"]),
                  [chunk for _ in range(mb)] + [b"0\r\n\r\n"], deadline)


def header_line(host, port, mb, deadline):
    block = b"a" * MB
    return stream(host, port, headers(host, port, "GET", "/") + b"X-Long: ", (block for _ in range(mb)), deadline)


def idle(host, port, count, deadline):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64) if hard != resource.RLIM_INFINITY
                                                    else count + 64, hard))
    held, refused = [], 0
    for _ in range(count):
        if time.monotonic() > deadline:
            break
        s = socket.socket()
        s.settimeout(1)
        try:
            s.bind((source, 0))
            s.connect((host, port))
            held.append(s)
        except OSError:
            s.close()
            refused += 1
    opened = len(held)
    end = min(deadline, time.monotonic() + 5)
    while time.monotonic() < end:
        time.sleep(0.1)
    still = sum(1 for s in held if not answered(s))
    for s in held:
        s.close()
    return "%d connections opened (%d not), %d still open after holding them" % (opened, refused, still)


class Flood:
    """Requests on `connections` connections as fast as the server answers them: `batch`
    is what each connection sends before it waits for `per_batch` answers; a connection
    the server closes is opened again."""

    def __init__(self, host, port, batch, per_batch, connections):
        self.address, self.batch, self.per_batch = (host, port), batch, per_batch
        self.selector = selectors.DefaultSelector()
        self.answers = self.reconnects = 0
        self.started = time.monotonic()
        for _ in range(connections):
            self.open()

    def open(self):
        s = socket.socket()
        s.bind((source, 0))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        s.setblocking(False)
        err = s.connect_ex(self.address)
        if err not in (0, errno.EINPROGRESS):
            s.close()
            time.sleep(0.01)
            return
        state = {"out": memoryview(self.batch), "in": b"", "waiting": self.per_batch}
        self.selector.register(s, selectors.EVENT_WRITE | selectors.EVENT_READ, state)

    def close(self, s):
        self.selector.unregister(s)
        s.close()
        self.reconnects += 1
        self.open()

    def run(self, deadline):
        while time.monotonic() < deadline and not stopping:
            if not self.selector.get_map():
                self.open()
                continue
            for key, events in self.selector.select(timeout=0.2):
                s, state = key.fileobj, key.data
                try:
                    if events & selectors.EVENT_WRITE and state["out"]:
                        state["out"] = state["out"][s.send(state["out"]):]
                        if not state["out"]:
                            self.selector.modify(s, selectors.EVENT_READ, state)
                    if events & selectors.EVENT_READ:
                        data = s.recv(262144)
                        # Acknowledge at once: a server that writes an answer in two pieces
                        # would otherwise wait for the delayed acknowledgement (40 ms).
                        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
                        if not data:
                            self.close(s)
                            continue
                        state["in"] += data
                        self.take_answers(s, state)
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    self.close(s)
        return "%d answers, %.0f a second, %d connections opened again" % (
            self.answers, self.answers / max(1e-9, time.monotonic() - self.started), self.reconnects)

    def take_answers(self, s, state):
        while True:
            head_end = state["in"].find(b"\r\n\r\n")
            if head_end < 0:
                return
            length = 0
            for line in state["in"][:head_end].split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip() or 0)
            if len(state["in"]) < head_end + 4 + length:
                return
            state["in"] = state["in"][head_end + 4 + length:]
            self.answers += 1
            state["waiting"] -= 1
            if state["waiting"] == 0:
                state["waiting"] = self.per_batch
                state["out"] = memoryview(self.batch)
                self.selector.modify(s, selectors.EVENT_WRITE | selectors.EVENT_READ, state)


def get_flood(host, port, deadline):
    request = headers(host, port, "GET", "/") + b"\r\n"
    return Flood(host, port, request * 4, 4, 8).run(deadline)


def header_flood(host, port, deadline):
    lines = b"".join(b"X-Flood-%d: %s\r\n" % (i, b"v" * 16) for i in range(4000))
    return Flood(host, port, headers(host, port, "GET", "/") + lines + b"\r\n", 1, 8).run(deadline)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["body", "chunked", "header-line", "idle", "get-flood", "header-flood"])
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("--mb", type=int)
    parser.add_argument("--count", type=int, default=1100)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--source", default="")
    a = parser.parse_args()
    global source
    source = a.source
    signal.signal(signal.SIGTERM, stop_soon)
    deadline = time.monotonic() + a.seconds
    if a.kind == "body":
        how = body(a.host, a.port, a.mb or 512, deadline)
    elif a.kind == "chunked":
        how = chunked(a.host, a.port, a.mb or 512, deadline)
    elif a.kind == "header-line":
        how = header_line(a.host, a.port, a.mb or 256, deadline)
    elif a.kind == "idle":
        how = idle(a.host, a.port, a.count, deadline)
    elif a.kind == "get-flood":
        how = get_flood(a.host, a.port, deadline)
    else:
        how = header_flood(a.host, a.port, deadline)
    print("attack %s: %s" % (a.kind, how), file=sys.stderr, flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
