#!/usr/bin/env bash
# Installs the build into a temporary prefix as a packager would (cmake --install) and checks what lands
# there: the program, its freedesktop entry (validated) and its icon.
# Usage: check_install.sh <build folder> <application id>
set -euo pipefail
build=$1
id=$2
command -v desktop-file-validate >/dev/null || {
  echo "desktop-file-validate is missing (Debian package desktop-file-utils); run scripts/setup" >&2
  exit 1
}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
fail() { echo "FAILED: $*" >&2; status=1; }
[ -x "$prefix/bin/quillmere" ] || fail "bin/quillmere is not an installed program"
entry="$prefix/share/applications/$id.desktop"
if [ -f "$entry" ]; then
  desktop-file-validate "$entry" || fail "$entry does not validate"
  grep -qx "Exec=quillmere" "$entry" || fail "the entry does not start the installed program"
  grep -qx "Icon=$id" "$entry" || fail "the entry does not name its icon"
else
  fail "no desktop entry at $entry"
fi
icon="$prefix/share/icons/hicolor/scalable/apps/$id.svg"
[ -s "$icon" ] && grep -q "<svg" "$icon" || fail "no icon at $icon"
[ "$status" -eq 0 ] && echo "installed program, desktop entry and icon check out"
exit "$status"
