#!/usr/bin/python3
"""A local HTTP server for tests: listens on 127.0.0.1 on a free port and prints "PORT <n>".

Usage: LocalHttpServer.py PARENT_PID [--tls]
With --tls it speaks HTTPS with a fresh self-signed certificate no client trusts.

Every response closes its connection. Behaviour is chosen per request by the query string:
  /file?size=N            N bytes of a fixed pattern (byte i is (i * 31 + 7) % 256)
        &status=S         status code (default 200); the body is sent whatever the status
        &length=given|absent|zero|long|chunkedwrong
                          Content-Length as the body's size (default), none (close-delimited),
                          0 with no body, 100 more than is sent, or a chunked body with a
                          Content-Length of 1
        &delay=MS         wait before the status line
        &stall=K          send K bytes, then stall until the client goes away
        &cookie=TEXT      add "Set-Cookie: TEXT"
  /sha?size=N             the SHA-256 (hex) of what /file?size=N serves
  /echo                   the request (request line, header lines in arrival order, blank line,
                          body bytes as received) as the body, lines ending with CRLF
                          (&status, &delay and &cookie apply as above); also any /echo/... path,
                          where a segment "setcookie-TEXT" sets the cookie TEXT (percent-decoded)
                          and a segment "record-KEY" keeps the echo for /recorded?key=KEY
  /silent                 reads the request and never answers, until the client goes away
  /loop?hop=N             a 302 to /loop?hop=N+1, for ever
Anything else answers 404 with a short body.
"""
import hashlib
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

CHUNK = 1 << 20
RECORDED = {}
RECORDED_LOCK = threading.Lock()
PATTERN = bytes((i * 31 + 7) % 256 for i in range(256)) * (CHUNK // 256)


def pattern_bytes(size):
    full, rest = divmod(size, CHUNK)
    for _ in range(full):
        yield PATTERN
    if rest:
        yield PATTERN[:rest]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def do_PUT(self):
        self.serve()

    def do_DELETE(self):
        self.serve()

    def start(self, query, status, length):
        delay = int(query.get("delay", ["0"])[0])
        if delay:
            time.sleep(delay / 1000.0)
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        if "cookie" in query:
            self.send_header("Set-Cookie", query["cookie"][0])
        self.send_header("Connection", "close")
        self.close_connection = True

    def serve(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        body_length = int(self.headers.get("Content-Length") or 0)
        request_body = self.rfile.read(body_length) if body_length else b""
        status = int(query.get("status", ["200"])[0])
        if url.path == "/file":
            size = int(query.get("size", ["0"])[0])
            mode = query.get("length", ["given"])[0]
            if mode == "chunkedwrong":
                self.start(query, status, 1)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for piece in pattern_bytes(size):
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
                return
            if mode == "long":
                self.start(query, status, size + 100)
                self.end_headers()
                for piece in pattern_bytes(size):
                    self.wfile.write(piece)
                return
            if mode == "zero":
                self.start(query, status, 0)
                self.end_headers()
                return
            self.start(query, status, None if mode == "absent" else size)
            self.end_headers()
            if "stall" in query:
                self.wfile.write(PATTERN[: int(query["stall"][0])])
                self.wfile.flush()
                # Hold the connection until the client gives up.
                while self.connection.recv(1):
                    pass
                return
            for piece in pattern_bytes(size):
                self.wfile.write(piece)
            return
        if url.path == "/silent":
            while self.connection.recv(1):
                pass
            self.close_connection = True
            return
        if url.path == "/loop":
            hop = int(query.get("hop", ["0"])[0])
            self.start(query, 302, 0)
            self.send_header("Location", "/loop?hop=%d" % (hop + 1))
            self.end_headers()
            return
        if url.path == "/sha":
            digest = hashlib.sha256()
            for piece in pattern_bytes(int(query.get("size", ["0"])[0])):
                digest.update(piece)
            body = digest.hexdigest().encode()
            self.start(query, 200, len(body))
            self.end_headers()
            self.wfile.write(body)
            return
        if url.path == "/echo" or url.path.startswith("/echo/"):
            for segment in url.path.split("/"):
                if segment.startswith("setcookie-"):
                    query["cookie"] = [urllib.parse.unquote(segment[len("setcookie-"):])]
            head = self.requestline + "\r\n"
            head += "".join("%s: %s\r\n" % item for item in self.headers.items()) + "\r\n"
            raw = head.encode("latin-1") + request_body
            for segment in url.path.split("/"):
                if segment.startswith("record-"):
                    with RECORDED_LOCK:
                        RECORDED[segment[len("record-"):]] = raw
            self.start(query, status, len(raw))
            self.end_headers()
            self.wfile.write(raw)
            return
        if url.path == "/recorded":
            with RECORDED_LOCK:
                raw = RECORDED.get(query.get("key", [""])[0])
            if raw is not None:
                self.start(query, 200, len(raw))
                self.end_headers()
                self.wfile.write(raw)
                return
        body = b"not here"
        self.start(query, 404, len(body))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = False


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if "--tls" in sys.argv:
        import os
        import ssl
        import subprocess
        import tempfile
        folder = tempfile.mkdtemp()
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        os.remove(cert)
        os.remove(key)
        os.rmdir(folder)
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with the test: stdin is /dev/null, so watch the parent instead.
    parent = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else None

    def watch():
        import os
        while True:
            time.sleep(0.5)
            if parent is not None and os.getppid() != parent:
                os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
