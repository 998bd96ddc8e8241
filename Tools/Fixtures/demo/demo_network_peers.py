#!/usr/bin/env python3
"""The demo's network peers: a file server on 127.0.0.1 serving FOLDER, and a WebSocket client
that connects to the program's server on WS_PORT once it listens, sends one message, prints the
reply and exits. Prints "FILES <port>" when the file server is up; runs until killed.

Usage: demo_network_peers.py FOLDER WS_PORT
"""
import asyncio
import functools
import http.server
import sys
import threading

import websockets


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_files(folder, ready):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    ready.append(server.server_address[1])
    server.serve_forever()


async def send_once(port):
    url = "ws://127.0.0.1:%d/" % port
    for _ in range(600):
        try:
            async with websockets.connect(url, ping_interval=None, open_timeout=2) as connection:
                await connection.send("hello from the bundled client")
                try:
                    reply = await asyncio.wait_for(connection.recv(), 10)
                    print("  bundled client got: %s" % reply, flush=True)
                except (asyncio.TimeoutError, websockets.ConnectionClosed):
                    pass
                return
        except (OSError, asyncio.TimeoutError, websockets.InvalidHandshake):
            await asyncio.sleep(0.1)


def main():
    folder, ws_port = sys.argv[1], int(sys.argv[2])
    ready = []
    threading.Thread(target=serve_files, args=(folder, ready), daemon=True).start()
    while not ready:
        threading.Event().wait(0.01)
    print("FILES %d" % ready[0], flush=True)
    asyncio.run(send_once(ws_port))
    threading.Event().wait()


if __name__ == "__main__":
    main()
