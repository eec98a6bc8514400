#!/bin/sh
# The application without a display: no window, one line "erro ao iniciar o Sorvane: ..." on
# standard error and exit status 101.
set -u
app="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp" XDG_RUNTIME_DIR="$tmp" \
  "$app" >"$tmp/out" 2>"$tmp/err" </dev/null
rc=$?
if [ "$rc" -ne 101 ]; then
  echo "expected exit status 101, got $rc"; cat "$tmp/err"; exit 1
fi
if ! grep -q '^erro ao iniciar o Sorvane: ..*' "$tmp/err"; then
  echo "missing start-up error line:"; cat "$tmp/err"; exit 1
fi
echo "ok: $(grep '^erro ao iniciar o Sorvane' "$tmp/err")"
