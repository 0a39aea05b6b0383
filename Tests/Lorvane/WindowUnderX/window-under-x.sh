#!/usr/bin/env bash
# Runs the real program under a virtual X server and checks its window from
# outside, as the desktop sees it. Usage: window-under-x.sh PROGRAM CASE
#   size         the window "Лорвейн" is 1000 × 660, asks for at least 820 × 520, and is white
#   second-start with the window off at launch, a second start without files shows it
#   open-panel   Ctrl+O shows the open panel "Выберите аудио или видео"
# Each run has a fresh HOME; nothing leaves the machine (a closed registry
# port, no update checks, no bot, a session bus that is not there).
set -euo pipefail
program=$1
case_name=$2

home=$(mktemp -d /tmp/lorvane-x-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
export XDG_STATE_HOME=$home/.local/state XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run
export DBUS_SESSION_BUS_ADDRESS=unix:path=$home/no-session-bus TZ=UTC
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/Lorvane/defaults"
open_at_launch=true
[[ $case_name == second-start ]] && open_at_launch=false
cat > "$XDG_CONFIG_HOME/Lorvane/defaults/com.quarnesh.lorvane.json" << JSON
{"automaticUpdateChecks": false, "modelRegistryURL": "http://127.0.0.1:9", "openWindowAtLaunch": $open_at_launch, "telegramEnabled": false}
JSON

export PROGRAM=$program CASE_NAME=$case_name
exec "$(dirname "$0")/../../Support/on-virtual-screen.sh" bash -euo pipefail -c '
fail() { echo "FAIL: $*" >&2; kill "$pid" 2> /dev/null || true; exit 1; }
find_window() { timeout "${2:-20}" xdotool search --sync --onlyvisible --name "$1" | head -1; }
"$PROGRAM" > "$HOME/program.log" 2>&1 &
pid=$!
trap "kill $pid 2> /dev/null || true" EXIT
case $CASE_NAME in
  size)
    wid=$(find_window "^Лорвейн$") || fail "no window titled Лорвейн"
    sleep 0.5
    info=$(xwininfo -id "$wid")
    grep -q "Width: 1000$" <<< "$info" || fail "width: $info"
    grep -q "Height: 660$" <<< "$info" || fail "height: $info"
    xprop -id "$wid" WM_NORMAL_HINTS | grep -q "program specified minimum size: 820 by 520" ||
      fail "hints: $(xprop -id "$wid" WM_NORMAL_HINTS)"
    import -window "$wid" "$HOME/window.png"
    for point in 500x400 100x600 900x200; do
      colour=$(convert "$HOME/window.png" -crop "1x1+${point%x*}+${point#*x}" -depth 8 txt:- | grep -o "#[0-9A-F]\{6\}")
      [[ $colour == "#FFFFFF" ]] || fail "background at $point is $colour"
    done
    ;;
  second-start)
    for _ in $(seq 200); do [[ -S $XDG_RUNTIME_DIR/lorvane/open.sock ]] && break; sleep 0.05; done
    sleep 0.5
    [[ -z $(xdotool search --onlyvisible --name "^Лорвейн$" 2> /dev/null) ]] || fail "the window showed at launch"
    "$PROGRAM" || fail "the second start ended with $?"
    find_window "^Лорвейн$" > /dev/null || fail "the second start did not show the window"
    ;;
  open-panel)
    wid=$(find_window "^Лорвейн$") || fail "no window titled Лорвейн"
    sleep 0.5
    xdotool windowfocus --sync "$wid"
    xdotool key ctrl+o
    find_window "^Выберите аудио или видео$" 10 > /dev/null || fail "Ctrl+O showed no open panel"
    ;;
  *) fail "unknown case $CASE_NAME" ;;
esac
echo "ok: $CASE_NAME"
'
