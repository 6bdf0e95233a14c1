#!/usr/bin/env python3
"""Starts the real tnuntio-bot ($NUNTIO_TEST_BOT) in place of this process, with the
browser's debugging interface on a free loopback port written to <data>/devtools.port,
so a test reaches the page each session's bot shows. Arguments go to the bot unchanged.
"""
import os
import socket
import sys

args = sys.argv[1:]
data = args[args.index("--data") + 1]
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
os.makedirs(data, mode=0o700, exist_ok=True)
with open(os.path.join(data, "devtools.port"), "w") as f:
    f.write(str(port))
os.environ["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:%d" % port
bot = os.environ["NUNTIO_TEST_BOT"]
os.execv(bot, [bot] + args)
