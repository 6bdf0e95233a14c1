#!/usr/bin/env python3
"""A TCP proxy on loopback that a test holds, to cut a program off from its servers.

  tcpproxy.py TARGET_PORT...

For each target port it listens on a free loopback port and prints "ports P1 P2 ..."
once all listen. SIGUSR1 cuts: every connection is closed and new ones are closed as
they come. SIGUSR2 heals. SIGTERM ends it.
"""
import os
import selectors
import signal
import socket
import sys

cut = False
sel = selectors.DefaultSelector()
pairs = {}  # socket -> its peer


def close(s):
    peer = pairs.pop(s, None)
    for x in (s, peer):
        if x is None:
            continue
        pairs.pop(x, None)
        try:
            sel.unregister(x)
        except (KeyError, ValueError):
            pass
        x.close()


def on_cut(*_):
    global cut
    cut = True
    for s in list(pairs):
        close(s)


def on_heal(*_):
    global cut
    cut = False


def main():
    targets = [int(p) for p in sys.argv[1:]]
    listeners = []
    for t in targets:
        l = socket.socket()
        l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        l.bind(("127.0.0.1", 0))
        l.listen(64)
        l.setblocking(False)
        sel.register(l, selectors.EVENT_READ, ("listen", t))
        listeners.append(l)
    signal.signal(signal.SIGUSR1, on_cut)
    signal.signal(signal.SIGUSR2, on_heal)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print("ports " + " ".join(str(l.getsockname()[1]) for l in listeners), flush=True)
    while True:
        try:
            events = sel.select(1.0)
        except InterruptedError:
            continue
        for key, _ in events:
            kind = key.data[0]
            s = key.fileobj
            if kind == "listen":
                try:
                    c, _ = s.accept()
                except OSError:
                    continue
                if cut:
                    c.close()
                    continue
                u = socket.socket()
                try:
                    u.connect(("127.0.0.1", key.data[1]))
                except OSError:
                    c.close()
                    u.close()
                    continue
                c.setblocking(False)
                u.setblocking(False)
                pairs[c] = u
                pairs[u] = c
                sel.register(c, selectors.EVENT_READ, ("data",))
                sel.register(u, selectors.EVENT_READ, ("data",))
            elif s in pairs:
                try:
                    data = s.recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if not data:
                    close(s)
                    continue
                peer = pairs[s]
                try:
                    peer.setblocking(True)
                    peer.sendall(data)
                    peer.setblocking(False)
                except OSError:
                    close(s)


if __name__ == "__main__":
    main()
