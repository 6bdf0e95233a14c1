#!/usr/bin/env python3
"""The gateway's container image, built from this build's packages and run with podman.

- scripts/image builds it (cpack, mmdebstrap from the archive through apt's cache,
  podman); what this machine's podman allows is found first and printed (runtime,
  cgroups, the resource limits it may set, user namespaces);
- its files hold no compiler, no shell history, no key or secret, no apt lists or
  package cache and no documentation but copyright files, and nothing outside the
  volume and /tmp is writable by the gateway's user;
- run read-only with its volume, the simulator served from this machine over loopback:
  /health answers (also as the image's health check), a session created through the
  API logs in, a text reaches the page, the bots' Chromium runs its own sandbox (its
  renderers in a user namespace of their own), every process runs as the unprivileged
  user; a bot killed is started again and what its browser left is reaped (no zombie); SIGTERM (podman stop) ends every bot in order within the stop bound and exit 0;
  started again with a web client address that never scans, the session comes back
  logged in from the volume;
- podman kube play runs docs/kubernetes/gateway.yaml (its pod answers /health), and
  docs/compose.yaml names this version's image with its volume;
- rebuilt from the same packages, the image holds the same files (names, kinds,
  modes, owners, sizes, contents; times aside).

Usage: check_image.py --source DIR --build DIR --work DIR
Exits 1 with a list of problems. Each step's time is printed.
"""
import argparse
import hashlib
import json
import os
import pathlib
import re
import shutil
import socket
import stat
import subprocess
import sys
import time
import urllib.error
import urllib.request

UID = 10001
VOLUME_DIR = "/var/lib/tnuntio"
SKIPPED = 77  # the exit code ctest takes as a skip (SKIP_RETURN_CODE)
# What must not be in the image, by path.
FORBIDDEN = [
    (r"^usr/bin/(gcc|g\+\+|cc|c\+\+|cpp|clang|clang\+\+|ld|as|make|tcc)(-[0-9.]+)?$", "a compiler or build tool"),
    (r"^usr/bin/x86_64-linux-gnu-(gcc|g\+\+|ld|as)(-[0-9.]+)?$", "a compiler or build tool"),
    (r"^usr/(lib|libexec)/gcc/", "a compiler's own files"),
    (r"^usr/include/", "development headers"),
    (r"(^|/)\.[a-z]*_?history$|(^|/)\.lesshst$", "a shell or program history"),
    (r"(^|/)(id_rsa|id_dsa|id_ecdsa|id_ed25519)(\.pub)?$|(^|/)\.ssh/", "an SSH key"),
    (r"^etc/ssh/ssh_host_", "an SSH host key"),
    (r"^etc/ssl/private/.", "a TLS private key"),
    (r"\.(key|p12|pfx|jks|keystore)$", "a key file"),
    (r"(^|/)(\.netrc|\.git-credentials|\.pgpass|\.npmrc|\.pypirc|credentials)$", "stored credentials"),
    (r"^var/lib/tnuntio/.", "state baked into the volume"),
    (r"(^|/)(gateway\.ini|ConfTNuntio\.ini|gateway\.db)$", "a configuration or database"),
    (r"^var/lib/apt/lists/.", "apt lists"),
    (r"^var/cache/apt/.", "apt's cache"),
    (r"\.deb$", "a package file"),
    (r"^usr/share/doc/[^/]+/(?!copyright$).", "documentation"),
    (r"^usr/share/(man|info)/.", "manual pages"),
]
# What must not be in a small text file of the image, by content.
SECRET_TEXT = re.compile(rb"-----BEGIN [A-Z ]*PRIVATE KEY-----|ApiKeyHash\s*=\s*sha256:[0-9a-fA-F]{64}"
                         rb"|X-Api-Key:\s*[A-Za-z0-9_-]{16,}")


def log(text):
    print(text, flush=True)


def run(cmd, check=False, timeout=600, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kw)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} exited {r.returncode}: {(r.stdout + r.stderr)[-3000:]}")
    return r


def remove_tree(path):
    """Removes path, first unmounting whatever an interrupted build left mounted below it
    (apt's cache is bound into the root while it is made): a removal must never reach
    through a mount."""
    path = pathlib.Path(path).resolve()
    mounts = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = line.split()[4].encode().decode("unicode_escape")
            if point == str(path) or point.startswith(str(path) + "/"):
                mounts.append(point)
    for point in sorted(mounts, reverse=True):
        if run(["umount", point]).returncode != 0:
            run(["umount", "-l", point])
    if path.exists():
        run(["rm", "-rf", "--one-file-system", str(path)], check=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Api:
    def __init__(self, port, key):
        self.base = f"http://127.0.0.1:{port}"
        self.key = key

    def call(self, method, path, body=None, key=True, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method)
        if key:
            req.add_header("X-Api-Key", self.key)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return r.status, json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")

    def wait(self, what, check, timeout):
        """Polls check() (True when done) until it holds or timeout seconds pass."""
        end = time.monotonic() + timeout
        last = None
        while time.monotonic() < end:
            try:
                last = check()
                if last is True:
                    return True
            except (OSError, ValueError) as e:
                last = e
            time.sleep(0.5)
        raise RuntimeError(f"{what}: not within {timeout} s (last: {last})")


def host_options(image):
    """The podman options this machine needs to run a container, and what was found."""
    info = json.loads(run(["podman", "info", "--format", "json"], check=True).stdout)
    host = info.get("host", {})
    found = {
        "runtime": host.get("ociRuntime", {}).get("name"),
        "cgroupVersion": host.get("cgroupVersion"),
        "cgroupManager": host.get("cgroupManager"),
        "crun": shutil.which("crun") is not None,
    }
    candidates = [[]]
    if found["runtime"] != "runc" and shutil.which("runc"):
        # Where crun refuses the mixed cgroup hierarchies, runc with cgroupfs works.
        candidates.append(["--runtime", "runc", "--cgroup-manager", "cgroupfs"])
    import resource
    nofile = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    nproc = resource.getrlimit(resource.RLIMIT_NPROC)[1]
    for base in list(candidates):
        # podman raises the limits past what this process has; without the capability
        # to do so the runtime refuses: give the container limits it may set.
        for procs in (nproc, 32768, 4096):
            candidates.append(base + ["--ulimit", f"nofile={nofile}:{nofile}",
                                      "--ulimit", f"nproc={procs}:{procs}"])
    refusals = []
    for options in candidates:
        r = run(["podman", "run", "--rm", "--pull=never", *options, "--entrypoint", "/bin/sh", image, "-c",
                 "unshare --user --pid --net --fork --map-root-user true && echo userns"], timeout=120)
        if r.returncode == 0:
            found["options"] = options
            found["userNamespaces"] = r.stdout.strip() == "userns"
            found["refused"] = refusals
            return options, found
        refusals.append(f"{options}: {(r.stderr.strip().splitlines() or [''])[-1][:200]}")
    raise RuntimeError("podman runs no container here:\n" + "\n".join(refusals))


def image_files(image):
    """Every entry of the image: path -> (kind, mode, uid, gid, size, link or sha256)."""
    root = pathlib.Path(run(["podman", "image", "mount", image], check=True).stdout.strip())
    files = {}
    try:
        for dirpath, dirnames, filenames in os.walk(root):
            for name in dirnames + filenames:
                p = pathlib.Path(dirpath) / name
                st = p.lstat()
                rel = p.relative_to(root).as_posix()
                if stat.S_ISLNK(st.st_mode):
                    what = os.readlink(p)
                elif stat.S_ISREG(st.st_mode):
                    h = hashlib.sha256()
                    with open(p, "rb") as f:
                        for chunk in iter(lambda: f.read(1 << 20), b""):
                            h.update(chunk)
                    what = h.hexdigest()
                else:
                    what = ""
                files[rel] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid,
                              st.st_gid, st.st_size if stat.S_ISREG(st.st_mode) else 0, what)
        contents = {}
        for rel, (kind, _, _, _, size, _) in files.items():
            if kind == stat.S_IFREG and size < 256 * 1024:
                data = (root / rel).read_bytes()
                if not data.startswith(b"\x7fELF"):
                    contents[rel] = data
        return files, contents
    finally:
        run(["podman", "image", "unmount", image])


def check_files(files, contents):
    problems = []
    for rel in sorted(files):
        if files[rel][0] == stat.S_IFDIR:
            continue  # an empty folder a package owns holds nothing
        for pattern, what in FORBIDDEN:
            if re.search(pattern, rel):
                problems.append(f"the image holds {what}: /{rel}")
    for rel, data in sorted(contents.items()):
        if SECRET_TEXT.search(data):
            problems.append(f"the image holds a key or secret in /{rel}")
    # Writable by the gateway's user: only the volume and the temporary folders.
    allowed = {VOLUME_DIR.lstrip("/"), "tmp", "var/tmp", "run/lock", "dev/shm"}
    for rel, (kind, mode, uid, gid, _, _) in sorted(files.items()):
        if kind in (stat.S_IFLNK, stat.S_IFCHR):
            continue  # a link's own bits mean nothing; /dev's nodes are the runtime's
        writable = ((uid == UID and mode & stat.S_IWUSR) or (gid == UID and mode & stat.S_IWGRP)
                    or mode & stat.S_IWOTH)
        if writable and rel not in allowed and not rel.startswith(VOLUME_DIR.lstrip("/") + "/"):
            problems.append(f"/{rel} is writable by the gateway's user (mode {mode:o}, {uid}:{gid})")
    for rel in ("usr/bin/tnuntio-gateway", "usr/bin/tnuntio-bot", "usr/share/tnuntio/simulator/js.abr"):
        if rel not in files:
            problems.append(f"the image lacks /{rel}")
    passwd = contents.get("etc/passwd", b"").decode()
    if not re.search(rf"^tnuntio:x:{UID}:{UID}:[^:]*:{VOLUME_DIR}:/usr/sbin/nologin$", passwd, re.M):
        problems.append("the image has no unprivileged user tnuntio with the volume as its home")
    return problems


def new_key(work):
    """A fresh API key and its ApiKeyHash value, from the gateway of this build."""
    key = run([str(work / "gateway"), "--new-key"], check=True).stdout.splitlines()[1].strip()
    key_hash = run([str(work / "gateway"), "--hash-key"], input=key, check=True).stdout.strip().split("=", 1)[1]
    return key, key_hash


def scenario(image, options, source, work, problems):
    """The gateway in the container against the simulator on this machine."""
    sim_port, gw_port = free_port(), free_port()
    key, key_hash = new_key(work)
    tag = f"nuntio-image-test-{os.getpid()}"
    volume, name = tag, tag
    sim = subprocess.Popen([sys.executable, str(source / "simulator/serve"), str(sim_port)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        sim.stdout.readline()  # serving
        run(["podman", "volume", "create", volume], check=True)
        mountpoint = pathlib.Path(run(["podman", "volume", "inspect", "--format", "{{.Mountpoint}}", volume],
                                      check=True).stdout.strip())

        def write_config(query):
            # The configuration from the volume: the web client; the start keys come
            # from the environment.
            ini = mountpoint / "gateway.ini"
            ini.write_text(f"[Gateway]\nAnswerTimeout=60\n[Session Enderecos Web]\n"
                           f"Web Client=http://127.0.0.1:{sim_port}/index.html{query}\n")
            os.chown(ini, UID, UID)
            ini.chmod(0o600)

        write_config("?autoScan=1")
        start = time.monotonic()
        run(["podman", "run", "--detach", "--pull=never", "--name", name, "--network", "host", "--read-only",
             *options, "--volume", f"{volume}:{VOLUME_DIR}",
             "--env", "TNUNTIO_ADDRESS=127.0.0.1", "--env", f"TNUNTIO_PORT={gw_port}",
             "--env", f"TNUNTIO_API_KEY_HASH={key_hash}",
             "--env", "TNUNTIO_PAGE_SCRIPT=/usr/share/tnuntio/simulator/js.abr", image], check=True)
        api = Api(gw_port, key)
        api.wait("/health", lambda: api.call("GET", "/health", key=False)[0] == 200, 60)
        r = run(["podman", "healthcheck", "run", name], timeout=60)
        if r.returncode != 0:
            problems.append(f"the image's health check fails: {(r.stdout + r.stderr).strip()[-500:]}")
        code, body = api.call("POST", "/api/sessions", {"name": "shop"})
        if code not in (200, 201):
            raise RuntimeError(f"creating the session: {code} {body}")

        def online():
            code, s = api.call("GET", "/api/sessions/shop")
            return True if s.get("status") == "online" and s.get("number") else s.get("status")

        api.wait("the session logging in", online, 120)
        log(f"logged in {time.monotonic() - start:.1f} s after the start")
        code, body = api.call("POST", "/api/sessions/shop/messages/text",
                              {"to": "5511987654321", "text": "Olá do contêiner"}, timeout=90)
        if code != 200 or body.get("ok") is not True:
            problems.append(f"sending a text: {code} {body}")
        def sent():
            code, chats = api.call("GET", "/api/sessions/shop/chats")
            texts = [m for c in chats.get("chats", []) for m in c.get("messages", [])
                     if m.get("fromMe") and m.get("body") == "Olá do contêiner"]
            return True if len(texts) == 1 else chats

        try:
            api.wait("the text reaching the page once", sent, 30)
        except RuntimeError as e:
            problems.append(str(e))

        # Who runs what inside: every process the unprivileged user's, the renderers in
        # a user namespace of their own (Chromium's sandbox).
        r = run(["podman", "exec", name, "/bin/bash", "-c",
                 'for p in /proc/[0-9]*; do [ -r "$p/cmdline" ] || continue; '
                 'echo "$(stat -c %u "$p") $(readlink "$p/ns/user") $(tr "\\0" " " <"$p/cmdline" | cut -c1-120)"; done'],
                check=True)
        procs = [line.split(" ", 2) for line in r.stdout.splitlines() if len(line.split(" ", 2)) == 3]
        for uid, _, cmd in procs:
            if uid != str(UID) and not cmd.startswith("/bin/bash -c for p"):
                problems.append(f"a process runs as uid {uid}: {cmd}")
        if not any(cmd.startswith("/usr/bin/tnuntio-gateway") for _, _, cmd in procs):
            problems.append("no gateway process in the container")
        gateway_ns = next((ns for _, ns, cmd in procs if cmd.startswith("/usr/bin/tnuntio-gateway")), None)
        renderers = [ns for _, ns, cmd in procs if "QtWebEngineProcess" in cmd]
        sandboxed = any(ns != gateway_ns for ns in renderers)
        log(f"Chromium's sandbox: {'on' if sandboxed else 'OFF'} ({len(renderers)} browser processes)")
        if not sandboxed:
            problems.append("no browser process runs in a user namespace of its own (no sandbox)")
        if any("--no-sandbox" in cmd for _, _, cmd in procs):
            problems.append("a browser process runs with --no-sandbox")

        # A bot that dies leaves its browser's processes to the container's first
        # process, which must reap them: no zombie once the session is back.
        code, session = api.call("GET", "/api/sessions/shop")
        run(["podman", "exec", name, "/bin/bash", "-c", f"kill -9 {int(session['pid'])}"], check=True)
        api.wait("the bot started again after it was killed",
                 lambda: online() is True and api.call("GET", "/api/sessions/shop")[1].get("pid") != session["pid"], 90)

        def no_zombie():
            r = run(["podman", "exec", name, "/bin/bash", "-c",
                     'for p in /proc/[0-9]*; do grep -qs "^State:.Z" "$p/status" && echo "${p#/proc/}"; done; true'],
                    check=True)
            return True if not r.stdout.split() else f"zombies {r.stdout.split()}"

        try:
            api.wait("the killed bot's processes reaped", no_zombie, 10)
        except RuntimeError as e:
            problems.append(str(e))

        # SIGTERM: every bot ends in order, within the stop bound (StopTimeout 40 s).
        start = time.monotonic()
        run(["podman", "stop", "--time", "60", name], check=True, timeout=120)
        took = time.monotonic() - start
        state = json.loads(run(["podman", "inspect", name], check=True).stdout)[0]["State"]
        logs = run(["podman", "logs", name]).stdout + run(["podman", "logs", name]).stderr
        log(f"stopped in {took:.1f} s, exit {state.get('ExitCode')}")
        if state.get("ExitCode") != 0 or took > 45:
            problems.append(f"the stop took {took:.1f} s and ended with exit {state.get('ExitCode')}")
        if "stopping every session" not in logs or "[shop]" not in logs or "stopped, exit code 0" not in logs:
            problems.append(f"the bot did not end in order:\n{logs[-2000:]}")

        # Started again with an address that never scans: logged in from the volume.
        write_config("")
        start = time.monotonic()
        run(["podman", "start", name], check=True)
        api.wait("/health after the restart", lambda: api.call("GET", "/health", key=False)[0] == 200, 60)
        try:
            api.wait("the session logging in again from the volume", online, 120)
            log(f"logged in again {time.monotonic() - start:.1f} s after the restart")
        except RuntimeError as e:
            problems.append(str(e))
        run(["podman", "stop", "--time", "60", name], timeout=120)
    finally:
        if problems:
            r = run(["podman", "logs", name])
            print((r.stdout + r.stderr)[-4000:])
        run(["podman", "rm", "--force", name], timeout=120)
        run(["podman", "volume", "rm", "--force", volume], timeout=120)
        sim.terminate()
        try:
            sim.wait(10)
        except subprocess.TimeoutExpired:
            sim.kill()


def check_manifest(image, options, key_hash, source, work, problems):
    """podman kube play runs the Kubernetes manifest: its pod with the claim as the state
    volume, read-only, as the unprivileged user, answering /health. For the test only, the
    pod takes this machine's network (a pod network of its own would need addresses
    outside loopback), listens on a free loopback port and gets the limits the runtime
    may set."""
    suffix = str(os.getpid())
    port = free_port()
    text = (source / "docs/kubernetes/gateway.yaml").read_text()
    edits = [
        ("localhost/tnuntio-gateway:1.0.0", image),
        ("name: tnuntio-gateway\n", f"name: tnuntio-gateway-{suffix}\n"),
        ("tnuntio-state", f"tnuntio-state-{suffix}"),
        ("sha256:replace-with-the-hash-of-your-key", key_hash),
        ("  restartPolicy: Always\n", "  restartPolicy: Always\n  hostNetwork: true\n"),
        ("      env:\n", f"      env:\n        - name: TNUNTIO_ADDRESS\n          value: \"127.0.0.1\"\n"
                         f"        - name: TNUNTIO_PORT\n          value: \"{port}\"\n"),
    ]
    for old, new in edits:
        if old not in text:
            problems.append(f"docs/kubernetes/gateway.yaml no longer holds {old!r}")
            return
        text = text.replace(old, new, 1)
    text = re.sub(r"      ports:\n(        .*\n|          .*\n)*", "", text)
    manifest = work / "gateway.yaml"
    manifest.write_text(text)
    env = dict(os.environ)
    limits = [options[i + 1] for i, o in enumerate(options) if o == "--ulimit"]
    if limits:
        conf = work / "containers.conf"
        conf.write_text("[containers]\ndefault_ulimits = [%s]\n" % ", ".join(f'"{l}"' for l in limits))
        env["CONTAINERS_CONF"] = str(conf)
    r = run(["podman", "kube", "play", str(manifest)], timeout=180, env=env)
    try:
        if r.returncode != 0:
            problems.append(f"podman kube play refuses docs/kubernetes/gateway.yaml: {(r.stdout + r.stderr)[-1500:]}")
            return
        api = Api(port, "")
        try:
            api.wait("/health of the pod", lambda: api.call("GET", "/health", key=False)[0] == 200, 60)
        except RuntimeError as e:
            problems.append(str(e))
        name = f"tnuntio-gateway-{suffix}-gateway"
        c = json.loads(run(["podman", "inspect", name], check=True).stdout)[0]
        mounts = {m.get("Destination") for m in c.get("Mounts", [])}
        if c["Config"].get("User") not in ("10001", "10001:10001") or not c["HostConfig"].get("ReadonlyRootfs") \
                or VOLUME_DIR not in mounts:
            problems.append(f"the manifest's container: user {c['Config'].get('User')}, read-only "
                            f"{c['HostConfig'].get('ReadonlyRootfs')}, mounts {sorted(mounts)}")
        if problems:
            print(run(["podman", "logs", name]).stderr[-2000:])
    finally:
        run(["podman", "kube", "down", str(manifest)], timeout=180)
        run(["podman", "volume", "rm", "--force", f"tnuntio-state-{suffix}"], timeout=60)


def check_compose(source, version, problems):
    """docs/compose.yaml: the gateway of this version with its volume, read-only, stopped by
    SIGTERM with time for every bot; NATS with JetStream only in the profile cluster."""
    try:
        import yaml
    except ImportError:
        log("compose file: not read (no PyYAML)")
        return
    doc = yaml.safe_load((source / "docs/compose.yaml").read_text())
    gateway = doc.get("services", {}).get("gateway", {})
    nats = doc.get("services", {}).get("nats", {})
    expected = {
        "image": f"localhost/tnuntio-gateway:{version}",
        "read_only": True,
        "stop_signal": "SIGTERM",
        "volumes": [f"tnuntio:{VOLUME_DIR}"],
    }
    for key, value in expected.items():
        if gateway.get(key) != value:
            problems.append(f"docs/compose.yaml: the gateway's {key} is {gateway.get(key)!r}, not {value!r}")
    if "TNUNTIO_API_KEY_HASH" not in gateway.get("environment", {}):
        problems.append("docs/compose.yaml: the gateway is not given TNUNTIO_API_KEY_HASH")
    if nats.get("profiles") != ["cluster"] or "--jetstream" not in nats.get("command", []):
        problems.append(f"docs/compose.yaml: NATS is not JetStream in the profile cluster: {nats}")
    text = (source / "docs/kubernetes/gateway.yaml").read_text()
    if f"image: localhost/tnuntio-gateway:{version}\n" not in text:
        problems.append(f"docs/kubernetes/gateway.yaml does not run tnuntio-gateway:{version}")


def build_image(source, build, work, tag):
    start = time.monotonic()
    r = run([str(source / "scripts/image"), "--build", str(build), "--work", str(work), "--tag", tag],
            timeout=1200)
    print(r.stderr, end="")
    if r.returncode != 0:
        raise RuntimeError(f"scripts/image exited {r.returncode}")
    name, size = r.stdout.split()
    log(f"{name}: {int(size) / 1e6:.0f} MB, built in {time.monotonic() - start:.1f} s")
    return run(["podman", "image", "inspect", "--format",
                '{{index .Labels "org.opencontainers.image.version"}}', tag], check=True).stdout.strip()


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    source, build, work = pathlib.Path(args.source), pathlib.Path(args.build), pathlib.Path(args.work)
    if os.geteuid() != 0:
        # The test command is run by other users too: theirs is a skip, said as such.
        print("check_image: skipped, needs root (mmdebstrap's root mode, rootful podman)")
        return SKIPPED
    remove_tree(work)
    work.mkdir(parents=True)
    shutil.copy(build / "bin/tnuntio-gateway", work / "gateway")
    tags = [f"localhost/nuntio-image-test:{os.getpid()}-a", f"localhost/nuntio-image-test:{os.getpid()}-b"]
    problems = []
    begin = time.monotonic()
    try:
        version = build_image(source, build, work / "first", tags[0])
        check_compose(source, version, problems)
        start = time.monotonic()
        options, found = host_options(tags[0])
        log(f"host: {json.dumps(found)} ({time.monotonic() - start:.1f} s)")
        start = time.monotonic()
        files, contents = image_files(tags[0])
        problems += check_files(files, contents)
        log(f"image files: {len(files)} checked in {time.monotonic() - start:.1f} s")
        start = time.monotonic()
        scenario(tags[0], options, source, work, problems)
        log(f"container scenario: {time.monotonic() - start:.1f} s")
        start = time.monotonic()
        _, key_hash = new_key(work)
        check_manifest(tags[0], options, key_hash, source, work, problems)
        log(f"kubernetes manifest: {time.monotonic() - start:.1f} s")

        build_image(source, build, work / "second", tags[1])
        again, _ = image_files(tags[1])
        for rel in sorted(set(files) | set(again)):
            if files.get(rel) != again.get(rel):
                problems.append(f"the rebuild differs at /{rel}: {files.get(rel)} / {again.get(rel)}")
        same = len({run(["podman", "image", "inspect", "--format", "{{.Id}}", t]).stdout for t in tags}) == 1
        log(f"rebuild compared: {len(again)} files; {'the same' if same else 'another'} image id")
    except (RuntimeError, subprocess.TimeoutExpired) as e:
        problems.append(str(e))
    finally:
        for tag in tags:
            run(["podman", "rmi", "--force", tag], timeout=120)
        remove_tree(work / "first")
        remove_tree(work / "second")
    for p in problems[:100]:
        print(p)
    print(f"check_image: {len(problems)} problems in {time.monotonic() - begin:.0f} s")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
