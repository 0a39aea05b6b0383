#!/usr/bin/env bash
# The run and test commands agree on the build folder: a relative
# LORVANE_BUILD_DIR is taken from the repository's root wherever they start,
# and both refuse a folder configured with another generator before building
# or installing anything.
# Usage: build-folder-scripts.sh REPOSITORY_ROOT
set -euo pipefail
root="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

resolved=$(cd "$scratch" && LORVANE_BUILD_DIR=some/folder bash -c \
  'source "$1/scripts/lib/build-folder.bash"; printf %s "$BUILD_DIR"' _ "$root")
if [[ "$resolved" != "$root/some/folder" ]]; then
  echo "build-folder-scripts: a relative folder started from elsewhere reads as '$resolved'" >&2
  status=1
fi

mkdir -p "$scratch/makefiles"
printf 'CMAKE_GENERATOR:INTERNAL=Unix Makefiles\n' > "$scratch/makefiles/CMakeCache.txt"
for script in test lorvane; do
  if output=$(cd "$scratch" && LORVANE_BUILD_DIR="$scratch/makefiles" "$root/scripts/$script" 2>&1); then
    echo "build-folder-scripts: scripts/$script took a Makefiles folder" >&2
    status=1
  elif ! grep -q "configured with the 'Unix Makefiles' generator" <<<"$output"; then
    echo "build-folder-scripts: scripts/$script refused a Makefiles folder with: $output" >&2
    status=1
  fi
done
if [[ -e "$scratch/makefiles/build.ninja" ]]; then
  echo "build-folder-scripts: a refused folder was configured" >&2
  status=1
fi
exit $status
