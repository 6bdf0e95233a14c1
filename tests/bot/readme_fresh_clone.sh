#!/usr/bin/env bash
# The README's bot lines on a fresh clone: the tree's tracked files copied into an empty
# folder, then, there, the README's own lines run as written (the configure and the build
# of the bot alone from the bot section, then its example, which logs in against the
# simulator the build seeds and sends one message). Compilations come from ccache, shared
# with the main build (paths taken relative to each tree), so only the link is new work.
#   readme_fresh_clone.sh SOURCE_DIR WORK_DIR
# Exit 77 (skipped) when SOURCE_DIR is no git tree to clone from.
set -euo pipefail
src=$1
work=$2
started=$SECONDS

files=$(mktemp)
trap 'rm -f "$files"' EXIT
if ! git -C "$src" ls-files -z --cached >"$files" 2>/dev/null; then
  echo "no git tree at $src: nothing to clone" >&2
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/clone"
# The files as they stand in the working tree (what is being tested), none of the builds.
(cd "$src" && while IFS= read -r -d '' f; do
  [ -e "$f" ] && cp --parents -P -- "$f" "$work/clone/"
done) <"$files"
cd "$work/clone"

if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${NUNTIO_CLONE_JOBS:-4}
export QT_QPA_PLATFORM=offscreen
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

# The bot section's first block: its cmake lines, as written.
mapfile -t lines < <(awk '/^## The bot program/ {in_section = 1; next}
                          in_section && /^```/ {if (in_block) exit; in_block = 1; next}
                          in_block && /^cmake / {print}' README.md)
if [ "${#lines[@]}" -lt 2 ]; then
  echo "the README's bot section has no configure and build lines" >&2
  exit 1
fi
for line in "${lines[@]}"; do
  echo "+ $line"
  eval "$line" >build-step.log 2>&1 || { tail -n 40 build-step.log; echo "failed: $line" >&2; exit 1; }
done
echo "built in $((SECONDS - started)) s"

for seeded in build/bin/js.abr build/bin/ConfTNuntio.ini; do
  [ -f "$seeded" ] || { echo "the bot's build did not seed $seeded" >&2; exit 1; }
done
grep -q "^Web Client=file://$PWD/simulator/index.html" build/bin/ConfTNuntio.ini ||
  { echo "the seeded settings do not point at the simulator" >&2; cat build/bin/ConfTNuntio.ini; exit 1; }

example=$(grep -m1 '^printf .*| build/bin/tnuntio-bot' README.md) ||
  { echo "no example in the README" >&2; exit 1; }
echo "+ $example"
set +e
timeout 180 bash -c "$example" >example.out 2>example.err
code=$?
set -e
fail() {
  echo "$1" >&2
  cat example.out
  tail -n 30 example.err
  exit 1
}
[ "$code" -eq 0 ] || fail "the example ended with $code"
grep -q '^{"type":"answer","id":1,"ok":true}$' example.out || fail "the send was not answered ok"
grep -q '^{"type":"answer","id":2,"ok":true}$' example.out || fail "quit was not answered ok"
[ "$(tail -n 1 example.out)" = '{"type":"status","exitCode":0,"status":"stopped"}' ] ||
  fail "the last line is not the orderly stop"
echo "the README's bot lines work on a fresh clone: $((SECONDS - started)) s"
cd / && rm -rf "$work"  # kept only when something failed
