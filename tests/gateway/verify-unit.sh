#!/bin/sh
# systemd-analyze verify of a unit from docs/, its program path replaced by the built
# program (verify refuses a unit whose program is missing). Any complaint fails: verify
# exits 0 on an unknown key, but says so.
#   verify-unit.sh <unit file> <built program>
set -eu
unit=$1
program=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
name=$(basename "$unit")
sed "s#^ExecStart=/opt/tnuntio/[^ ]*#ExecStart=$program#" "$unit" >"$tmp/$name"
if ! out=$(systemd-analyze verify "$tmp/$name" 2>&1) || [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
echo "verify-unit: $name: no complaint"
