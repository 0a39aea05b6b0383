#!/usr/bin/env bash
# Every program the installation's desktop files name (their Exec and TryExec
# lines, the file-manager script's exec line) is built by the program's own
# target, so that `scripts/lorvane` on a fresh build folder lays out an
# installation whose desktop files work. Reads the build graph (ninja's list of
# what the target needs) rather than what an earlier full build left behind.
# Usage: installation-programs.sh BUILD_FOLDER
set -euo pipefail
build="$1"
installation="$build/lorvane"
needed=$(ninja -C "$build" -t inputs lorvane)
named=$(grep -rhoa 'lorvane/bin/[A-Za-z0-9._-]*' "$installation/share" | sort -u)
if [[ -z "$named" ]]; then
  echo "installation-programs: no desktop file below $installation/share names a program" >&2
  exit 1
fi
status=0
for program in $named; do
  if [[ "$program" != lorvane/bin/lorvane ]] && ! grep -qxF "$program" <<<"$needed"; then
    echo "installation-programs: the desktop files name $program, which building the target 'lorvane' does not make" >&2
    status=1
  fi
  if [[ ! -x "$build/$program" ]]; then
    echo "installation-programs: $build/$program is not there" >&2
    status=1
  fi
done
exit $status
