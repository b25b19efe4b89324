"""A scripted HTTP server on 127.0.0.1 for the network tests.

Each route (a request path) holds a list of replies given out in order; the last one repeats. Every
request is recorded: method, path, header lines in the order they came, and the body's length and
SHA-256 (the body itself too when it is small). The server runs on a free port in a background
thread and stops when the `with` block ends, or on its own after `lifetime` seconds.
"""
import hashlib
import http.server
import threading
import time

SMALL_BODY = 1 << 16


class Reply:
    """One scripted answer.

    length: the Content-Length to send, True for the body's own length, None for none (the
    connection then closes after the body). delay: seconds to wait before the body.
    """

    def __init__(self, status=200, body=b"", headers=(), length=True, delay=0.0):
        self.status = status
        self.body = body.encode() if isinstance(body, str) else body
        self.headers = list(headers)
        self.length = length
        self.delay = delay


class QuietServer(http.server.ThreadingHTTPServer):
    """Clients that drop a kept-alive connection are no error worth printing."""

    def handle_error(self, request, client_address):
        import sys
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


class ScriptedServer:
    def __init__(self, routes, lifetime=180):
        self.routes = {path: list(replies) for path, replies in routes.items()}
        self.requests = []
        self.lifetime = lifetime
        self._lock = threading.Lock()

    def __enter__(self):
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                digest, small, remaining = hashlib.sha256(), bytearray(), length
                while remaining > 0:
                    piece = self.rfile.read(min(remaining, 1 << 20))
                    if not piece:
                        break
                    digest.update(piece)
                    if len(small) < SMALL_BODY:
                        small += piece[:SMALL_BODY - len(small)]
                    remaining -= len(piece)
                record = {"method": self.command, "path": self.path, "headers": list(self.headers.items()),
                          "length": length - remaining, "sha256": digest.hexdigest(), "body": bytes(small)}
                with outer._lock:
                    outer.requests.append(record)
                    replies = outer.routes.get(self.path)
                    reply = (replies.pop(0) if len(replies) > 1 else replies[0]) if replies else Reply(404)
                self.send_response(reply.status)
                for name, value in reply.headers:
                    self.send_header(name, value)
                if reply.length is True:
                    self.send_header("Content-Length", str(len(reply.body)))
                elif reply.length is not None:
                    self.send_header("Content-Length", str(reply.length))
                else:
                    self.send_header("Connection", "close")
                    self.close_connection = True
                self.end_headers()
                self.wfile.flush()
                if reply.delay:
                    time.sleep(reply.delay)
                try:
                    self.wfile.write(reply.body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            do_GET = do_POST = do_PUT = handle_any

        self.server = QuietServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.timer = threading.Timer(self.lifetime, self.server.shutdown)
        self.timer.daemon = True
        self.timer.start()
        return self

    def __exit__(self, *exc):
        self.timer.cancel()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)

    def header_names(self, index=0):
        return [name for name, _ in self.requests[index]["headers"]]

    def header(self, name, index=0):
        for key, value in self.requests[index]["headers"]:
            if key.lower() == name.lower():
                return value
        return None


class StallingServer:
    """A server on 127.0.0.1 that misbehaves on purpose, on every connection alike:

    "trickle": takes the whole request, answers `status` at once with a Content-Length of 100000, then
    sends one byte of the body every `every` seconds.
    "trickle_head": takes the whole request, then sends the status line and the headers one byte
    every `every` seconds (a header that never ends).
    "silent": takes the whole request and never answers.
    "early": reads only the request's headers, answers `status` at once and closes the connection
    without reading the body.
    A trickle stops and closes its connection after `lasting` seconds. Stops (closing every
    connection) when the `with` block ends; `connections` counts the requests.
    """

    def __init__(self, mode, status=201, every=3.0, lasting=15.0):
        self.mode, self.status, self.every, self.lasting = mode, status, every, lasting
        self.connections = 0
        self._stop = threading.Event()

    def __enter__(self):
        import socket
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(8)
        self._socket.settimeout(0.2)
        self.url = "http://127.0.0.1:%d" % self._socket.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=10)
        self._socket.close()

    def _serve(self):
        import socket
        while not self._stop.is_set():
            try:
                conn, _ = self._socket.accept()
            except socket.timeout:
                continue
            self.connections += 1
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        with conn:
            conn.settimeout(1.0)
            data = bytearray()
            while b"\r\n\r\n" not in data and not self._stop.is_set():
                if not self._receive(conn, data):
                    return
            head, _, body = bytes(data).partition(b"\r\n\r\n")
            if self.mode == "early":
                conn.sendall(b"HTTP/1.1 %d Stop\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % self.status)
                return
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            received = bytearray(body)
            while len(received) < length and not self._stop.is_set():
                if not self._receive(conn, received):
                    return
            if self.mode == "trickle":
                conn.sendall(b"HTTP/1.1 %d OK\r\nContent-Length: 100000\r\n\r\n" % self.status)
                self._trickle(conn, b"{" * 100000)
            elif self.mode == "trickle_head":
                self._trickle(conn, b"HTTP/1.1 %d OK\r\nContent-Length: 2\r\nX-Slow: " % self.status + b"a" * 100000)
            else:
                self._stop.wait()

    def _trickle(self, conn, data):
        """Sends `data` a byte at a time, one every `every` seconds, for at most `lasting` seconds."""
        end = time.monotonic() + self.lasting
        for at in range(len(data)):
            if self._stop.wait(self.every) or time.monotonic() > end:
                return
            try:
                conn.sendall(data[at:at + 1])
            except OSError:
                return

    def _receive(self, conn, into):
        """False when the peer is gone or the server stops."""
        import socket
        while not self._stop.is_set():
            try:
                piece = conn.recv(1 << 20)
            except socket.timeout:
                continue
            except OSError:
                return False
            into += piece
            return bool(piece)
        return False


def closed_port():
    """A port on 127.0.0.1 that nothing listens on (bound, then released)."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
