#!/usr/bin/env python3
"""Builds the Debian packages of the build (cpack) and checks them.

- cpack makes libtnuntio1, libtnuntio-dev and tnuntio, each of the project version;
- lintian reports no error on any of them (its warnings are printed);
- libtnuntio-dev holds exactly the installed headers, CMake package files, pkg-config
  files and .so links of --prefix (the installed tree of the same build), beside the
  copyright and changelog that every Debian package carries;
- libtnuntio1 holds the libraries under their versioned names with the SONAME links,
  and tnuntio the programs, the simulator, the gateway's sample configuration and the
  bot's and the gateway's systemd units;
- each unit starts its packaged program, and systemd-analyze verifies it without a
  word inside the unpacked package beside the system's own units.

Usage: check_packages.py --build DIR --prefix DIR --version X.Y.Z --out DIR
Exits 1 with a list of problems.
"""
import argparse
import io
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import time

PACKAGES = ["libtnuntio1", "libtnuntio-dev", "tnuntio"]
LIBRARIES = ["libtnuntio", "libtnuntio-qrcode", "libtnuntio-pix"]


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def contents(deb: pathlib.Path) -> set:
    """Paths of the files and links a package installs, without the leading "./"."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        return {m.name.removeprefix("./") for m in t.getmembers() if not m.isdir()}


UNITS = {"tnuntio-bot.service": "/usr/bin/tnuntio-bot",
         "tnuntio-gateway.service": "/usr/bin/tnuntio-gateway"}


def check_units(deb: pathlib.Path, root: pathlib.Path) -> list:
    """The bot's and the gateway's units as systemd reads them from the unpacked package."""
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    problems = []
    present = []
    for name, program in UNITS.items():
        unit = root / "usr/lib/systemd/system" / name
        if not unit.is_file():
            continue  # reported with the package's contents
        present.append(name)
        text = unit.read_text()
        starts = [line for line in text.splitlines() if line.startswith("ExecStart=")]
        if len(starts) != 1 or not starts[0].startswith(f"ExecStart={program} "):
            problems.append(f"the packaged {name} does not start {program}: {starts}")
        if "/opt/" in text:
            problems.append(f"the packaged {name} names /opt/")
    if not present:
        return problems
    # The system's units beside the package's, for the targets and services it names.
    system = pathlib.Path("/usr/lib/systemd/system")
    for f in system.iterdir():
        target = root / "usr/lib/systemd/system" / f.name
        if not target.exists() and not target.is_symlink():
            if f.is_symlink():
                target.symlink_to(os.readlink(f))
            elif f.is_file():
                shutil.copy(f, target)
    for name in present:
        r = run(["systemd-analyze", "verify", f"--root={root}", f"/usr/lib/systemd/system/{name}"])
        said = (r.stdout + r.stderr).strip()
        if r.returncode != 0 or said:
            problems.append(f"systemd-analyze verify of the packaged {name} (exit {r.returncode}): {said}")
    return problems


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    prefix = pathlib.Path(args.prefix).resolve()
    out = pathlib.Path(args.out)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    problems = []

    start = time.monotonic()
    r = run(["cpack", "-G", "DEB", "-B", str(out), "--config",
             str(pathlib.Path(args.build) / "CPackConfig.cmake")])
    if r.returncode != 0:
        print(r.stdout + r.stderr)
        return 1
    print(f"cpack: {time.monotonic() - start:.1f} s")
    debs = {}
    for package in PACKAGES:
        found = list(out.glob(f"{package}_*.deb"))
        if len(found) != 1:
            problems.append(f"{package}: {len(found)} packages made")
            continue
        debs[package] = found[0]
        version = run(["dpkg-deb", "-f", str(found[0]), "Version"]).stdout.strip()
        if version != args.version:
            problems.append(f"{package}: version {version}, expected {args.version}")
    if problems:
        print("\n".join(problems))
        return 1

    start = time.monotonic()
    r = run(["lintian", "--fail-on", "error", "--no-tag-display-limit", *map(str, debs.values())])
    print(r.stdout, end="")
    if r.returncode != 0 or any(line.startswith("E: ") for line in r.stdout.splitlines()):
        problems.append(f"lintian reports errors (exit {r.returncode}): {r.stderr[-1000:]}")
    print(f"lintian: {time.monotonic() - start:.1f} s")

    files = {p: contents(d) for p, d in debs.items()}
    for package, paths in files.items():
        for doc in ("copyright", "changelog.gz"):
            if f"usr/share/doc/{package}/{doc}" not in paths:
                problems.append(f"{package} has no usr/share/doc/{package}/{doc}")

    # The development package against the installed tree of the same build.
    def installed(sub, pattern="*"):
        base = prefix / sub
        return {"usr/" + p.relative_to(prefix).as_posix() for p in base.glob(pattern)
                if p.is_file() or p.is_symlink()} if base.is_dir() else set()

    expected = (installed("include", "**/*") | installed("lib/cmake", "**/*")
                | installed("lib/pkgconfig", "*") | installed("lib", "lib*.so"))
    dev = {p for p in files["libtnuntio-dev"] if not p.startswith("usr/share/doc/")}
    for extra in sorted(dev - expected):
        problems.append(f"libtnuntio-dev holds {extra}, which is no installed development file")
    for missing in sorted(expected - dev):
        problems.append(f"libtnuntio-dev lacks {missing}")
    if not any(p.startswith("usr/include/tnuntio/") for p in dev):
        problems.append("libtnuntio-dev holds no header")

    major = args.version.split(".")[0]
    for lib in LIBRARIES:
        for name in (f"{lib}.so.{args.version}", f"{lib}.so.{major}"):
            if f"usr/lib/{name}" not in files["libtnuntio1"]:
                problems.append(f"libtnuntio1 lacks usr/lib/{name}")
    for path in ("usr/bin/tnuntio-bot", "usr/bin/tnuntio-demo", "usr/bin/tnuntio-gateway",
                 "usr/bin/decryptFile.dll",
                 "usr/lib/systemd/system/tnuntio-bot.service",
                 "usr/lib/systemd/system/tnuntio-gateway.service",
                 "usr/share/tnuntio/tnuntio-gateway.ini",
                 "usr/share/tnuntio/simulator/index.html", "usr/share/tnuntio/simulator/js.abr"):
        if path not in files["tnuntio"]:
            problems.append(f"tnuntio lacks {path}")
    problems += check_units(debs["tnuntio"], out / "root")
    for package in ("libtnuntio1", "tnuntio"):
        depends = run(["dpkg-deb", "-f", str(debs[package]), "Depends"]).stdout
        if "libqt6webenginecore6" not in depends:
            problems.append(f"{package} does not depend on Qt WebEngine: {depends.strip()!r}")

    for p in problems:
        print(p)
    print(f"check_packages: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
