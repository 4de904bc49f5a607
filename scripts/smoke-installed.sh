#!/usr/bin/env bash
# Starts the installed /usr/bin/porvik under Xvfb as a desktop user would, with a fresh home:
# the first start writes its settings into ~/.config/porvik/porvik.ini; the second, with COM3
# mapped to the loopback device, sends the text line with Enter and gets its echo back. The
# session log file shows both; a screenshot of the window goes to the path given.
set -euo pipefail
shot=$(realpath -m "${1:-installed-porvik.png}")

work=$(mktemp -d /tmp/porvik-installed-XXXXXX)
home=$work/home
mkdir -p "$home"
settings=$home/.config/porvik/porvik.ini
# Root may write beside /usr/bin, which no desktop user can: the program runs as one.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$work"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
display=:$((100 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp -ac >/dev/null 2>&1 &
xvfb=$!
porvik=
cleanup() {
  [ -n "$porvik" ] && kill "$porvik" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

launch=("${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display"
        LANG=C.UTF-8 QT_QPA_PLATFORM=xcb /usr/bin/porvik)
waitFor() { # seconds, command...
  local limit=$(($1 * 10)); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# First start, no settings anywhere: building the settings window stores the port and rate,
# creating the file and its folder; the box about COM3 (no device chosen yet) is left open.
cd "$work"
"${launch[@]}" &
porvik=$!
waitFor 20 grep -qs '^Baud=9600' "$settings" || { echo "no settings in $settings"; exit 1; }
# A kill ends it as the close box would, even with that box up.
kill "$porvik"
ended() { ! ps -o stat= -p "$1" | grep -qv Z; } # gone, or a zombie waiting for wait
waitFor 10 ended "$porvik" || {
  echo "porvik did not end on SIGTERM with a box open"; exit 1; }
wait "$porvik" || true; porvik=
echo "First start wrote $settings:"; cat "$settings"
[ ! -e /usr/bin/porvik.ini ] || { echo "settings were written beside /usr/bin/porvik"; exit 1; }

# Second start: COM3 on the loopback device and a session log file.
"${as_user[@]}" sh -c "printf '[Ports]\nCOM3=loop://\n[Log]\nFile=%s\n' '$work/session.log' >> '$settings'"
"${launch[@]}" &
porvik=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Porvik$' | head -n 1)
waitFor 10 grep -q 'COM3 opened: loop://' "$work/session.log" || { echo "COM3 not opened"; exit 1; }
timeout 10 xdotool windowfocus --sync "$wid" || xdotool windowfocus "$wid"
sleep 0.3
xdotool key --clearmodifiers Return
# The loopback device echoes what was sent; it reaches the panes as received bytes.
waitFor 10 grep -q 'RX .*4B 69 73 73 61' "$work/session.log" || {
  echo "the send did not come back"; cat "$work/session.log"; exit 1; }
grep -q 'TX .*4B 69 73 73 61' "$work/session.log"
sleep 0.5
import -window root "$shot"
echo "Session log of the installed program:"; cat "$work/session.log"
grep -q "Settings file: $settings" "$work/session.log"
echo "Screenshot: $shot"
