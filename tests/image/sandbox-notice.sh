#!/bin/sh
# sandbox-notice.sh <tnuntio-gateway>: the gateway's start, with and without user
# namespaces allowed; a configuration it refuses ends it right after the notice.
set -eu
gateway=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '[Gateway]\nPort=none\n' >"$tmp/gateway.ini"
notice="user namespaces are refused here"
unset QTWEBENGINE_DISABLE_SANDBOX
if ! unshare --user --map-root-user true 2>/dev/null; then
  echo "sandbox-notice: this machine allows no user namespace at all; nothing to compare"
  exit 0
fi
allowed=$(timeout 20 "$gateway" --config "$tmp/gateway.ini" 2>&1 || true)
refused=$(timeout 20 unshare --user --map-root-user sh -c \
  'echo 0 >/proc/sys/user/max_user_namespaces && exec "$0" --config "$1"' "$gateway" "$tmp/gateway.ini" 2>&1 || true)
case $allowed in *"$notice"*) echo "notice where namespaces are allowed: $allowed"; exit 1 ;; esac
case $refused in *"$notice"*) ;; *) echo "no notice where namespaces are refused: $refused"; exit 1 ;; esac
case $refused in *"README"*) ;; *) echo "the notice does not point to the README: $refused"; exit 1 ;; esac
echo "sandbox-notice: told where refused, silent where allowed"
