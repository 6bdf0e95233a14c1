#!/usr/bin/env python3
"""A stand-in for tnuntio-bot that speaks its protocol 1 on stdin and stdout, so the
gateway's supervisor and API are tested without a browser.

  fakebot.py --data DIR

At start it reads DIR/fakebot.json (all optional):
  {"exitAtStart": 1}   print an error event and exit with that code at once
  {"noHello": true}    print nothing and hang (a bot stuck before its hello)
  {"answerDelay": 5}   answer every command that many seconds late
  {"protocol": 2}      the protocol number in the hello
The login is kept in DIR/login: without it the bot shows a login code and waits for a
"scan". While it runs it takes lines from DIR/control (the file is removed once read):
  scan          the phone scans the code: the session is logged in
  hang          stop reading, answering and heeding SIGTERM (a hung bot)
  crash         die by SIGKILL
  exit N        end with code N (after its "stopped" line)
  drop          the connection drops; the bot keeps running (a status with its reason)
  lose          the connection ends for good: a status with its reason, exit 4
  logout_phone  the phone ends the session: a status with its reason, exit 3
  messages N [MS]  N incoming text messages, MS milliseconds apart (default 0); the
                body of the i-th (from 1) is "<i> <nanoseconds since the epoch when written>"
It starts one child process ("sleep"), as a bot starts its browser, and writes its pid
to DIR/child.pid. Every command line received is appended to DIR/commands.jsonl.
"""
import json
import os
import random
import select
import signal
import subprocess
import sys
import time

NUMBER = "5511900000001@c.us"


def main():
    args = sys.argv[1:]
    if len(args) != 2 or args[0] != "--data":
        sys.stderr.write("fakebot: usage: fakebot.py --data DIR\n")
        sys.exit(2)
    data = os.path.abspath(args[1])
    os.makedirs(data, exist_ok=True)
    path = lambda name: os.path.join(data, name)
    try:
        with open(path("fakebot.json")) as f:
            cfg = json.load(f)
    except FileNotFoundError:
        cfg = {}

    def emit(event):
        sys.stdout.write(json.dumps(event, ensure_ascii=False, separators=(",", ":")) + "\n")
        sys.stdout.flush()

    state = {"logged": os.path.exists(path("login")), "stopping": False}

    def stop(code, reason=None):
        event = {"type": "status", "status": "stopped", "exitCode": code}
        if reason:
            event["reason"] = reason
        emit(event)
        child.kill()
        sys.exit(code)

    if cfg.get("noHello"):
        while True:
            time.sleep(3600)
    emit({"type": "hello", "protocol": cfg.get("protocol", 1), "version": "1.0.0", "pid": os.getpid(), "data": data})
    if "exitAtStart" in cfg:
        emit({"type": "error", "code": "start_failed", "error": "told to fail"})
        sys.exit(cfg["exitAtStart"])

    child = subprocess.Popen(["sleep", "100000"])
    with open(path("child.pid"), "w") as f:
        f.write(str(child.pid))
    signal.signal(signal.SIGTERM, lambda *_: stop(0))
    # The gateway starts a bot with SIGINT and SIGTERM blocked until its handlers stand,
    # as a real bot's do now.
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT, signal.SIGTERM})
    sys.stderr.write("fakebot: started in %s\n" % data)

    def status(name, reason=None):
        event = {"type": "status", "status": name, "text": name, "authenticated": state["logged"]}
        if reason:
            event["reason"] = reason
        emit(event)

    status("Nuntio_Initializing")
    if state["logged"]:
        status("Nuntio_Initialized")
    else:
        code = "fake-login-%08x" % random.getrandbits(32)
        emit({"type": "qr", "code": code, "size": 25, "text": "\u2588\u2580\n\u2584 "})

    def answer(cmd, ok=True, **fields):
        event = {"type": "answer", "id": cmd.get("id"), "ok": ok}
        event.update(fields)
        emit(event)

    def fail(cmd, code, text):
        answer(cmd, False, code=code, error=text)

    def inside_send(name):
        real = os.path.realpath(name)
        return real.startswith(os.path.realpath(path("send")) + "/") and os.path.isfile(real)

    def handle(cmd):
        time.sleep(cfg.get("answerDelay", 0))
        name = cmd.get("cmd")
        to = cmd.get("to", "")
        valid_to = "@" in to or (to.isdigit() and len(to) in (10, 11))
        if name == "status":
            fields = {"status": "Nuntio_Initialized" if state["logged"] else "Nuntio_Initializing",
                      "text": "status", "authenticated": state["logged"]}
            if state["logged"]:
                fields["number"] = NUMBER
            answer(cmd, **fields)
        elif name == "quit":
            answer(cmd)
            stop(0)
        elif name == "logout":
            answer(cmd)
            if os.path.exists(path("login")):
                os.remove(path("login"))
            stop(3, "logged_out")
        elif name in ("send", "send_file", "send_location") and not valid_to:
            fail(cmd, "invalid_number", '"to" is no chat id and no valid number')
        elif name == "send":
            answer(cmd)
        elif name == "send_file":
            if not inside_send(cmd.get("file", "")):
                return fail(cmd, "outside_send_folder", '"file" must name a readable file inside the send folder')
            with open(cmd["file"], "rb") as f:
                content = f.read()
            with open(path("files.jsonl"), "a") as f:
                f.write(json.dumps({"name": os.path.basename(cmd["file"]), "size": len(content),
                                    "bytes": content.decode("latin-1"), "text": cmd.get("text")}) + "\n")
            answer(cmd)
        elif name == "send_location":
            if not isinstance(cmd.get("lat"), (int, float)) or not isinstance(cmd.get("lng"), (int, float)):
                return fail(cmd, "invalid_argument", 'numeric "lat" and "lng" are required')
            if not str(cmd.get("text", "")).strip() and not str(cmd.get("name", "")).strip():
                return fail(cmd, "invalid_argument", 'a location needs a non-blank "text" or "name"')
            answer(cmd)
        elif name == "mark_read":
            answer(cmd)
        elif name == "get_chats":
            answer(cmd, chats=[{"chat": "5511987654321@c.us", "name": "Ana", "group": False, "unread": 1,
                                "messages": [{"messageId": "m1", "kind": "chat", "body": "oi", "fromMe": False}]}])
        elif name == "get_contacts":
            answer(cmd, contacts=[{"id": "5511987654321@c.us", "name": "Ana", "pushname": "Ana"}])
        else:
            fail(cmd, "unknown_command", "unknown command")

    buffer = b""
    waiting = []  # commands held until the session is there
    while True:
        ready, _, _ = select.select([sys.stdin.buffer], [], [], 0.1)
        if ready:
            chunk = os.read(sys.stdin.fileno(), 65536)
            if not chunk:
                stop(0)
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                with open(path("commands.jsonl"), "ab") as f:
                    f.write(line + b"\n")
                try:
                    cmd = json.loads(line)
                except ValueError:
                    emit({"type": "error", "code": "malformed", "error": "not a JSON object"})
                    continue
                if state["logged"] or cmd.get("cmd") in ("status", "quit", "logout"):
                    handle(cmd)
                else:
                    waiting.append(cmd)
        if os.path.exists(path("control")):
            with open(path("control")) as f:
                lines = f.read().split("\n")
            os.remove(path("control"))
            for line in filter(None, (l.strip() for l in lines)):
                word, _, arg = line.partition(" ")
                if word == "scan" and not state["logged"]:
                    open(path("login"), "w").close()
                    state["logged"] = True
                    status("Nuntio_Initialized")
                    for cmd in waiting:
                        handle(cmd)
                    waiting.clear()
                elif word == "hang":
                    signal.signal(signal.SIGTERM, signal.SIG_IGN)
                    while True:
                        time.sleep(3600)
                elif word == "crash":
                    os.kill(os.getpid(), signal.SIGKILL)
                elif word == "exit":
                    stop(int(arg))
                elif word == "messages":
                    count, _, gap = arg.partition(" ")
                    for i in range(1, int(count) + 1):
                        emit({"type": "message", "chat": "5511987654321@c.us", "group": False,
                              "from": "5511987654321@c.us", "name": "Ana", "kind": "chat",
                              "body": "%d %d" % (i, time.time_ns()),
                              "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                              "messageId": "false_5511987654321@c.us_%08X" % random.getrandbits(32)})
                        if gap:
                            time.sleep(int(gap) / 1000)
                elif word == "drop":
                    # The connection drops and the bot waits for it (AutoReconnect on);
                    # "scan" brings the session back.
                    state["logged"] = False
                    status("Server_Disconnected", "connection_lost")
                elif word == "lose":
                    # The connection is gone for good (AutoReconnect off): exit 4.
                    state["logged"] = False
                    status("Server_Disconnected", "connection_lost")
                    stop(4, "connection_lost")
                elif word == "logout_phone":
                    if os.path.exists(path("login")):
                        os.remove(path("login"))
                    state["logged"] = False
                    status("Server_ConnectedDown", "logged_out")
                    stop(3, "logged_out")


if __name__ == "__main__":
    main()
