#!/usr/bin/python3
"""An independent WebSocket client for the server tests.

Usage: WebSocketTestClient.py URL STEP...
Prints "OPEN" once connected, then runs the steps in order:
  send:TEXT      send TEXT as a text message
  sendhex:HEX    send the bytes as a binary message
  recv           wait for one message and print "RECV <text>" (binary as "RECVBIN <hex>")
  close          close with 1000 and print "CLOSED <code>"
  hold           wait until the server closes and print "CLOSED <code>"
  quiet:SECONDS  print "QUIET" when nothing arrives within SECONDS, else "RECV <text>"
Every line is flushed at once; "FAILED <reason>" when the connection cannot be made.
"""
import asyncio
import sys

import websockets


def say(text):
    print(text, flush=True)


async def main(url, steps):
    try:
        connection = await websockets.connect(url, ping_interval=None, close_timeout=2, open_timeout=10)
    except Exception as error:  # the test reads the reason
        say("FAILED %s" % error)
        return
    say("OPEN")
    for step in steps:
        kind, _, arg = step.partition(":")
        if kind == "send":
            await connection.send(arg)
        elif kind == "sendhex":
            await connection.send(bytes.fromhex(arg))
        elif kind in ("recv", "quiet"):
            try:
                timeout = float(arg) if kind == "quiet" else 20
                message = await asyncio.wait_for(connection.recv(), timeout)
            except asyncio.TimeoutError:
                say("QUIET" if kind == "quiet" else "TIMEOUT")
                continue
            except websockets.ConnectionClosed as closed:
                say("CLOSED %s" % closed.rcvd.code if closed.rcvd else "CLOSED none")
                return
            if isinstance(message, bytes):
                say("RECVBIN %s" % message.hex())
            else:
                say("RECV %s" % message)
        elif kind == "close":
            await connection.close(1000)
            say("CLOSED %s" % connection.close_code)
        elif kind == "hold":
            try:
                while True:
                    await connection.recv()
            except websockets.ConnectionClosed as closed:
                say("CLOSED %s" % (closed.rcvd.code if closed.rcvd else "none"))
            return


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2:]))
