#!/usr/bin/env bash
# Runs COMMAND... on a virtual X server of its own, 1280 × 800 at 24 bits and
# 96 dpi, reachable only with its cookie, and stops the server when COMMAND
# ends; exits with COMMAND's status. Usage: on-virtual-screen.sh COMMAND...
# The server picks a free display itself and names it once it accepts
# connections (-displayfd), so any number of these run at once without two
# taking the same display and without waiting a fixed time for the server.
set -euo pipefail
(($# > 0)) || {
  echo "usage: on-virtual-screen.sh COMMAND..." >&2
  exit 2
}

work=$(mktemp -d /tmp/lorvane-screen-XXXXXX)
server=
stop() {
  [[ -n $server ]] && kill "$server" 2> /dev/null && wait "$server" 2> /dev/null
  rm -rf "$work"
}
trap stop EXIT

# The server accepts every cookie of its authority file, whatever display an
# entry names; the entry for the display it picks is added for the clients.
cookie=$(mcookie)
export XAUTHORITY=$work/authority
: > "$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
exec {displays}< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -dpi 96 -nolisten tcp -auth "$XAUTHORITY" \
  2> "$work/server.log")
server=$!
if ! read -r -t 30 display <&"$displays" || [[ ! $display =~ ^[0-9]+$ ]]; then
  echo "on-virtual-screen.sh: the X server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
exec {displays}<&-
xauth -q -f "$XAUTHORITY" add ":$display" . "$cookie"
export DISPLAY=:$display
status=0
"$@" || status=$?
exit "$status"
