#!/usr/bin/env python3
"""Builds every program of examples/ as a user of the installed library would, and runs
the one that needs no browser.

- each example is a CMake project of its own: it configures against the installed tree
  (CMAKE_PREFIX_PATH, find_package(TNuntio), nothing of the source tree) and builds;
- pix-png builds a second time with its Makefile, through pkg-config;
- both pix-png programs write a PNG that a decoder we did not write (zbarimg) reads as
  the very text they printed: a PIX code with a valid CRC-16; a refused key exits 1
  and leaves no picture.

The builds stay in --work, where the browser test of the echo bot finds its program.
Usage: check_examples.py --prefix DIR --source DIR --work DIR
Exits 1 with a list of problems.
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import time


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def crc16(text: str) -> int:
    """CRC-16/CCITT-FALSE, the check value of a PIX code."""
    crc = 0xFFFF
    for byte in text.encode("ascii"):
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def check_pix(program: pathlib.Path, work: pathlib.Path, label: str, problems: list):
    png = work / f"pix-{label}.png"
    png.unlink(missing_ok=True)
    r = run([str(program), "12345678909", "10,50", str(png), "PADARIA DA ESQUINA", "SAO PAULO"])
    code = r.stdout.strip()
    if r.returncode != 0 or not png.is_file():
        problems.append(f"{label}: pix-png exit {r.returncode}, no picture: {r.stderr[-500:]}")
        return
    read = run(["zbarimg", "--raw", "-q", str(png)])
    decoded = read.stdout.rstrip("\n")
    if read.returncode != 0 or decoded != code:
        problems.append(f"{label}: zbarimg read {decoded!r} (exit {read.returncode}), "
                        f"the program printed {code!r}")
        return
    if not (code.startswith("000201") and "br.gov.bcb.pix" in code and "540510.50" in code
            and code[-8:-4] == "6304" and int(code[-4:], 16) == crc16(code[:-4])):
        problems.append(f"{label}: not a PIX code with a valid CRC: {code!r}")

    refused = work / f"pix-{label}-refused.png"
    r = run([str(program), "", "1", str(refused)])
    if r.returncode != 1 or refused.exists() or not r.stderr.strip():
        problems.append(f"{label}: an empty key gave exit {r.returncode}, "
                        f"picture {refused.exists()}, message {r.stderr!r}")


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    prefix = pathlib.Path(args.prefix).resolve()
    examples = pathlib.Path(args.source) / "examples"
    work = pathlib.Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    problems = []

    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    launcher = []
    if shutil.which("ccache"):
        launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
    names = sorted(p.parent.name for p in examples.glob("*/CMakeLists.txt"))
    if "pix-png" not in names or "echo-bot" not in names:
        problems.append(f"examples missing: found {names}")
    for name in names:
        start = time.monotonic()
        build = work / name
        r = run(["cmake", "-S", str(examples / name), "-B", str(build), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=RelWithDebInfo", f"-DCMAKE_PREFIX_PATH={prefix}", *launcher],
                env=env)
        if r.returncode == 0:
            r = run(["cmake", "--build", str(build)], env=env)
        if r.returncode != 0:
            problems.append(f"{name} does not build against {prefix}:\n{(r.stdout + r.stderr)[-3000:]}")
            continue
        print(f"{name}: built with CMake in {time.monotonic() - start:.1f} s")

    if "pix-png" in names and (work / "pix-png" / "pix-png").is_file():
        check_pix(work / "pix-png" / "pix-png", work, "cmake", problems)
        start = time.monotonic()
        made = work / "pix-png-make"
        made.mkdir(exist_ok=True)
        (made / "pix-png").unlink(missing_ok=True)
        r = run(["make", "-f", str(examples / "pix-png" / "Makefile"), f"PREFIX={prefix}"],
                cwd=made, env=env)
        if r.returncode != 0:
            problems.append(f"pix-png does not build with pkg-config:\n{(r.stdout + r.stderr)[-3000:]}")
        else:
            print(f"pix-png: built with pkg-config in {time.monotonic() - start:.1f} s")
            check_pix(made / "pix-png", work, "pkg-config", problems)

    for p in problems:
        print(p)
    print(f"check_examples: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
