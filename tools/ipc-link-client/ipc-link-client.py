#!/usr/bin/env python3
"""Turns the daemon's malware family on with a block list, over its IPC link, as the application's
main screen does once a user is signed in. For runs without a window (scripts/run.sh offscreen).
The wire format is in docs/ipc-link.md.

    ipc-link-client.py <socket> [category ...]     default categories: malware phishing fraud
"""
import socket
import struct
import sys


def text(value):
    data = value.encode()
    return struct.pack(">I", len(data)) + data


def call(link, call_id, selector, *values):
    body = (b"\x01" + struct.pack(">Q", call_id) + struct.pack(">H", len(selector)) + selector.encode()
            + struct.pack(">H", len(values)) + b"".join(values))
    link.sendall(struct.pack(">I", len(body)) + body)
    length = struct.unpack(">I", read(link, 4))[0]
    reply = read(link, length)
    # A reply holding one boolean true ends with its tag 4 and the byte 1.
    if reply[:1] != b"\x02" or reply[-2:] != b"\x04\x01":
        sys.exit("%s was refused" % selector)


def read(link, size):
    data = b""
    while len(data) < size:
        chunk = link.recv(size - len(data))
        if not chunk:
            sys.exit("the daemon closed the link")
        data += chunk
    return data


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    categories = sys.argv[2:] or ["malware", "phishing", "fraud"]
    with socket.socket(socket.AF_UNIX) as link:
        link.settimeout(10)
        link.connect(sys.argv[1])
        call(link, 1, "register:")
        call(link, 2, "setListWithType:::", b"\x01" + text("blockingMalware"),
             b"\x02" + struct.pack(">I", len(categories)) + b"".join(text(c) for c in categories))
        call(link, 3, "setWithOption:enabled::", b"\x01" + text("filterMalware"), b"\x04\x01")


if __name__ == "__main__":
    main()
