#!/usr/bin/env python3
"""Checks what another project gets from the installed tree (tests/install/InstallPrefix.cmake
installs the build there once for every check of the installed form):

- exactly the public headers are installed, each compiles on its own, and none
  includes a file that is not installed;
- the libraries carry their SONAME and export the public API, not the internals;
- the CMake package (with its version rule) and the pkg-config files work from outside;
- the installed programs report the one project version.

Usage: check_install.py --prefix DIR --version X.Y.Z
Exits 1 with a list of problems.
"""
import argparse
import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

# What a host program needs, and nothing else (paths below include/tnuntio/).
PUBLIC_HEADERS = {
    "Export.h", "Version.h", "TNuntio.h", "QrCode.h", "Pix.h",
    "base/Types.h", "base/DialogService.h", "base/NuntioException.h",
    "model/Fields.h", "model/Classes.h",
    "settings/Config.h", "settings/AdjustNumber.h",
    "component/Nuntio.h", "component/NuntioRuntime.h",
    "qrcode/QREncoder.h", "qrcode/MQrcode.h",
    "pix/PixBuilder.h",
}

# Demangled names (regular expressions) each library must and must not export.
EXPORTS = {
    "libtnuntio.so": {
        "must": [r"^TNuntio::TNuntio\(", r"^TNuntio::Send\(", r"^TNuntio::ShutDown\(",
                 r"^TNuntioRuntime::StartMainProcess\(", r"^TNuntioConfig::",
                 r"^TNuntioAdjusteNumber::FormatIn\(", r"^TChatList::TChatList\(",
                 r"^typeinfo for TNuntioException$", r"^InstallDialogService\(",
                 r"^StatusTypeName\(", r"^vtable for TMessagesClass$",
                 r"^TNuntio::staticMetaObject$"],
        # Internal names may appear inside an exported member's signature, never as
        # exported names of their own.
        "must_not": [r"TFrmConsole", r"TConsoleIntake", r"FillTemplate", r"TIniFile",
                     r"nuntio::json::", r"TCEFConfig", r"GlobalCEFApp", r"TNuntioJS",
                     r"TConsoleOwner", r"CaractersWeb", r"TFrmQRCode", r"TfrmConfigNetWork",
                     r"TQREncoder", r"BuildPixPayload", r"LogAdd", r"SleepNoFreeze"],
    },
    "libtnuntio-qrcode.so": {
        "must": [r"^TQREncoder::", r"^TQRCode::TQRCode\(", r"^typeinfo for TQRError$"],
        "must_not": [r"TNuntio", r"BuildPixPayload", r"qrcore::detail"],
    },
    "libtnuntio-pix.so": {
        "must": [r"^BuildPixPayload\(", r"^PixKeyNormalized\(", r"^Crc16\(", r"^PixCode\("],
        "must_not": [r"TNuntio", r"TQREncoder"],
    },
}

PROGRAMS = ["tnuntio-bot", "tnuntio-demo", "decryptFile.dll"]

CONSUMER_CMAKE = """cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES CXX)
find_package(TNuntio {version} CONFIG REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE TNuntio::TNuntio TNuntio::QrCode TNuntio::Pix)
"""
CONSUMER_MAIN = """#include <tnuntio/Pix.h>
#include <tnuntio/QrCode.h>
#include <tnuntio/TNuntio.h>
#include <cstdio>
int main() {
  const TPixPayloadResult p = BuildPixPayload("12345678909", "", "1,00", "", "", "");
  TQRCode q;
  std::printf("%s %d %s\\n", TNUNTIO_VERSION_STRING, p.ok() ? 1 : 0,
              StatusTypeName(Nuntio_Initialized).toUtf8().constData());
  return &TNuntio::Send != nullptr ? 0 : 1;
}
"""


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--version", required=True)
    args = ap.parse_args()
    problems = []
    work = pathlib.Path(tempfile.mkdtemp(prefix="nuntio-install-"))
    prefix = pathlib.Path(args.prefix).resolve()
    try:
        inc = prefix / "include" / "tnuntio"
        installed = {p.relative_to(inc).as_posix() for p in inc.rglob("*") if p.is_file()}
        for extra in sorted(installed - PUBLIC_HEADERS):
            problems.append(f"installed but not public: include/tnuntio/{extra}")
        for missing in sorted(PUBLIC_HEADERS - installed):
            problems.append(f"public but not installed: include/tnuntio/{missing}")

        # Every quoted include of an installed header is an installed file.
        quoted = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
        for name in sorted(installed):
            path = inc / name
            for target in quoted.findall(path.read_text(encoding="utf-8")):
                if not (path.parent / target).resolve().is_file():
                    problems.append(f"include/tnuntio/{name} includes \"{target}\", which is not installed")

        # Each header on its own, with only the install tree and the dependencies
        # its package names (Qt, Boost) on the include path.
        qt = run(["pkg-config", "--cflags", "Qt6Widgets"]).stdout.split()
        cxx = os.environ.get("CXX", "c++")

        def compile_alone(name):
            tu = work / ("tu_" + name.replace("/", "_") + ".cpp")
            tu.write_text(f"#include <tnuntio/{name}>\n#include <tnuntio/{name}>\n")
            r = run([cxx, "-std=c++20", "-fsyntax-only", "-Wall", "-Werror", "-fPIC",
                     "-I", str(prefix / "include"), *qt, str(tu)])
            return name, r.returncode, r.stderr

        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            for name, rc, err in pool.map(compile_alone, sorted(installed)):
                if rc != 0:
                    problems.append(f"include/tnuntio/{name} does not compile on its own:\n{err[:2000]}")

        # Libraries: SONAME, and the exported names.
        libdir = next((d for d in (prefix / "lib", prefix / "lib64") if d.is_dir()), None)
        libdir = libdir or next(prefix.glob("lib/*-linux-gnu"), prefix / "lib")
        for lib, rules in EXPORTS.items():
            major = args.version.split(".")[0]
            real = libdir / f"{lib}.{args.version}"
            if not real.is_file():
                problems.append(f"{real} is not installed")
                continue
            for link, target in ((f"{lib}.{major}", real.name), (lib, f"{lib}.{major}")):
                if not (libdir / link).is_symlink() or os.readlink(libdir / link) != target:
                    problems.append(f"{libdir / link} is not a link to {target}")
            soname = re.search(r"SONAME\)\s+Library soname: \[([^\]]+)\]",
                               run(["readelf", "-d", str(real)]).stdout)
            if not soname or soname.group(1) != f"{lib}.{major}":
                problems.append(f"{real.name}: SONAME {soname.group(1) if soname else None}, "
                                f"expected {lib}.{major}")
            names = run(["nm", "-D", "--defined-only", "-C", "--format=posix", str(real)]).stdout
            symbol = re.compile(r"^(.*) [A-Za-z] [0-9a-f]+(?: [0-9a-f]+)?$")
            exported = [m.group(1) for m in map(symbol.match, names.splitlines()) if m]
            for pattern in rules["must"]:
                if not any(re.search(pattern, n) for n in exported):
                    problems.append(f"{lib} does not export {pattern}")
            for pattern in rules["must_not"]:
                # The exported name itself, not the parameter list of an exported member.
                leaked = [n for n in exported if re.search(pattern, n.split("(", 1)[0])]
                if leaked:
                    problems.append(f"{lib} exports internals matching {pattern}: {leaked[:5]}")

        # The CMake package from outside, with its version rule; pkg-config too.
        src = work / "consumer"
        src.mkdir()
        (src / "main.cpp").write_text(CONSUMER_MAIN)
        env = dict(os.environ, CMAKE_PREFIX_PATH=str(prefix))
        for wanted, ok in ((args.version.rsplit(".", 1)[0], True),
                           (f"{int(args.version.split('.')[0]) + 1}.0", False)):
            (src / "CMakeLists.txt").write_text(CONSUMER_CMAKE.format(version=wanted))
            bdir = work / f"consumer-build-{wanted}"
            r = run(["cmake", "-S", str(src), "-B", str(bdir), "-G", "Ninja"], env=env)
            if (r.returncode == 0) != ok:
                problems.append(f"find_package(TNuntio {wanted}) {'failed' if ok else 'was accepted'}:\n"
                                f"{(r.stdout + r.stderr)[-2000:]}")
                continue
            if not ok:
                continue
            r = run(["cmake", "--build", str(bdir)], env=env)
            if r.returncode != 0:
                problems.append(f"consumer does not build:\n{(r.stdout + r.stderr)[-3000:]}")
                continue
            r = run([str(bdir / "consumer")], env=dict(env, QT_QPA_PLATFORM="offscreen"))
            if r.returncode != 0 or not r.stdout.startswith(f"{args.version} 1 Nuntio_Initialized"):
                problems.append(f"consumer printed {r.stdout!r} (exit {r.returncode}) {r.stderr[-500:]}")
        pcenv = dict(os.environ, PKG_CONFIG_PATH=str(libdir / "pkgconfig"))
        for pc in ("tnuntio", "tnuntio-qrcode", "tnuntio-pix"):
            r = run(["pkg-config", "--modversion", pc], env=pcenv)
            if r.returncode != 0 or r.stdout.strip() != args.version:
                problems.append(f"pkg-config {pc}: {r.stdout.strip()} {r.stderr.strip()}")

        for program in PROGRAMS:
            path = prefix / "bin" / program
            if not path.is_file():
                problems.append(f"{path} is not installed")
                continue
            r = run([str(path), "--version"], env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
            if r.returncode != 0 or args.version not in r.stdout:
                problems.append(f"{program} --version printed {r.stdout!r} (exit {r.returncode})")
        for data in ("Img/menu.png", "simulator/index.html", "simulator/js.abr"):
            if not (prefix / "share" / "tnuntio" / data).is_file():
                problems.append(f"share/tnuntio/{data} is not installed")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for p in problems:
        print(p)
    print(f"check_install: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
