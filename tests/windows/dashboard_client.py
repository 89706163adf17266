#!/usr/bin/env python3
"""A dashboard client on the Linux side of the Windows end-to-end test.

Connects to the relay on 127.0.0.1 (retrying until it listens, within a bound), reads frames and
succeeds when frame 4063 carries the speed 1000 (27.7778 m/s in tenths of km/h) that the Windows
block writer put in the block. Every frame must start with the preamble. With "moving", any speed
of a driving truck (above 0, up to 150 km/h) will do: kvsim's demo drive sets the block instead.

Usage: dashboard_client.py PORT TIMEOUT_SECONDS [moving]
"""
import socket
import struct
import sys
import time

PREAMBLE = 0x11223344
FRAME_SIZE = 16


def main():
    port = int(sys.argv[1])
    deadline = time.monotonic() + float(sys.argv[2])
    moving = len(sys.argv) > 3 and sys.argv[3] == "moving"
    wanted = "a moving truck" if moving else "speed 1000"
    connection = None
    while connection is None:
        try:
            connection = socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            if time.monotonic() > deadline:
                print("the relay never listened on port %d" % port)
                return 1
            time.sleep(0.2)
    print("connected to the relay")
    pending = b""
    frames = 0
    while time.monotonic() < deadline:
        connection.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            chunk = connection.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            print("the relay closed the connection")
            return 1
        pending += chunk
        while len(pending) >= FRAME_SIZE:
            frame, pending = pending[:FRAME_SIZE], pending[FRAME_SIZE:]
            preamble, frame_id = struct.unpack_from("<II", frame)
            frames += 1
            if preamble != PREAMBLE:
                print("frame %d has preamble 0x%08x" % (frames, preamble))
                return 1
            if frame_id == 4063:
                speed = struct.unpack_from("<H", frame, 8)[0]
                print("frame 4063: speed %d" % speed)
                if (0 < speed <= 1500) if moving else speed == 1000:
                    print("received %d frames; the known value arrived" % frames)
                    return 0
    print("no frame 4063 with %s within the time (%d frames)" % (wanted, frames))
    return 1


if __name__ == "__main__":
    sys.exit(main())
