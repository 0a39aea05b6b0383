# Sourced by scripts/test and scripts/lorvane: the build folder both use and
# how they configure it, so that the two agree on which folder a value names
# and one never reconfigures what the other built.
#
# LORVANE_BUILD_DIR names the build folder (default "build"); a relative value
# is taken from the repository's root, wherever the script is started from.
# LORVANE_CMAKE_ARGS adds arguments to the configuration.

lorvane_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${LORVANE_BUILD_DIR:-build}"
[[ "$BUILD_DIR" == /* ]] || BUILD_DIR="$lorvane_root/$BUILD_DIR"

# Refuses a folder configured with another generator than Ninja.
lorvane_require_ninja_folder() {
  local cache="$BUILD_DIR/CMakeCache.txt" generator
  if [[ -f "$cache" ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
    echo "$1: $BUILD_DIR was configured with the '$generator' generator, and Lorvane builds with Ninja." >&2
    echo "$1: remove that folder, or set LORVANE_BUILD_DIR to another folder (LORVANE_BUILD_DIR=build-ninja $1)." >&2
    exit 1
  fi
}

# Line tables are enough for a failing test's backtrace, and cost far less to
# compile than full debug information.
lorvane_configure() {
  # shellcheck disable=SC2086  # LORVANE_CMAKE_ARGS holds several arguments
  cmake -S "$lorvane_root" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORVANE_DEBUG_INFO=lines \
    ${LORVANE_CMAKE_ARGS:-}
}
