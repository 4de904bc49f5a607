#!/usr/bin/env bash
# Starts porvik.exe from the unpacked Windows zip, in a fresh Wine prefix under Xvfb, as a user
# would after unpacking it into C:\Porvik: a DLL the zip lacks ends it here. porvik.ini lies
# beside the program and names the session log file, porvik.log, beside it too; the program
# is started from another folder, so both are found by the executable's place.
# - On COM3 = loop:// and then on COM5, which Wine maps to a pty whose far end echoes, Return
#   sends the text line "Kissa" and its echo comes back as received bytes.
# - The link test window (Alt+T) runs 100 frames on loop://.
# - Against a silent COM5, Stop (Escape) ends a run within 100 ms.
# Screenshots after the Send and of the link test window: <prefix>-send.png, -linktest.png.
#
#   bash scripts/smoke-windows.sh porvik-windows-x64.zip /tmp/porvik-win
set -euo pipefail
cd "$(dirname "$0")/.."
zip=$(realpath "$1")
shots=${2:-/tmp/porvik-win}
bash scripts/deps.sh xvfb xauth xdotool imagemagick >/dev/null

work=$(mktemp -d /tmp/porvik-winsmoke.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine)
display=:$((100 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp -ac >/dev/null 2>&1 &
xvfb=$!
far=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$far" ] && kill "$far" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
waitFor() { # seconds, command...
  local limit=$(($1 * 10)); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
waitFor 10 xdotool getdisplaygeometry >/dev/null 2>&1
"$wine" wineboot -i >/dev/null 2>&1

unzip -q "$zip" -d "$WINEPREFIX/drive_c"
dir=$WINEPREFIX/drive_c/Porvik
log=$dir/porvik.log
settings() { # port number, and 1 to verify each echo ("Wait send chars")
  printf '[Com485-Params]\r\nPort=%s\r\nCBWaitSame=%s\r\n[Ports]\r\nCOM3=loop://\r\n[Log]\r\nFile=C:\\Porvik\\porvik.log\r\n' \
    "$1" "${2:-0}" >"$dir/porvik.ini"
}
# COM5 on a pty: the far end echoes (python: corrupting_far_end.py, whose first frames come
# back whole) or stays silent (cat into nowhere). Entered in Wine's port table, read when its
# server starts, and linked at once.
com5() { # echo|silent
  [ -n "$far" ] && kill "$far" 2>/dev/null && wait "$far" 2>/dev/null || true
  rm -f "$work/pty"
  if [ "$1" = echo ]; then
    python3 scripts/corrupting_far_end.py 16 >"$work/pty" &
  else
    python3 -c 'import os,tty,sys
m,s=os.openpty(); tty.setraw(s); print(os.ttyname(s), flush=True)
while os.read(m, 4096): pass' >"$work/pty" &
  fi
  far=$!
  waitFor 10 test -s "$work/pty"
  wineserver -k >/dev/null 2>&1 || true
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$(cat "$work/pty")" /f >/dev/null 2>&1
  ln -sfn "$(cat "$work/pty")" "$WINEPREFIX/dosdevices/com5"
}
porvik=
start() { # port number, verify; starts porvik.exe from outside its folder, waits for its window
  settings "$1" "${2:-0}"
  : >"$log"
  (cd "$work" && exec "$wine" 'C:\Porvik\porvik.exe' >/dev/null 2>&1) &
  porvik=$!
  main=$(timeout 60 xdotool search --sync --onlyvisible --name '^Porvik$' | head -n 1)
  waitFor 20 grep -q "COM$1 opened" "$log" || { echo "COM$1 not opened"; cat "$log"; exit 1; }
}
stop() {
  wineserver -k >/dev/null 2>&1 || true
  wait "$porvik" 2>/dev/null || true
}
sendKissa() { # what the log shows the port as
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  sleep 0.5
  xdotool key --clearmodifiers Return
  waitFor 10 grep -q 'RX .*4B 69 73 73 61' "$log" || {
    echo "$1: the send did not come back"; cat "$log"; exit 1; }
  grep -q 'TX .*4B 69 73 73 61' "$log"
  echo "$1: Return sent Kissa and its echo came back"
}
linkTestWindow() { # frames, or 0 for a run by duration
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  xdotool key --clearmodifiers alt+t
  linktest=$(timeout 20 xdotool search --sync --onlyvisible --name '^Link test' | head -n 1)
  xdotool windowactivate --sync "$linktest" 2>/dev/null || xdotool windowfocus --sync "$linktest"
  sleep 0.5
  if [ "$1" -gt 0 ]; then
    # The frame count's box, at its place in the window (How many, Frames).
    xdotool mousemove --window "$linktest" 386 37 click --repeat 3 1
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 50 "$1"
  else
    xdotool mousemove --window "$linktest" 250 62 click 1
  fi
  xdotool key --clearmodifiers alt+a
}

# The first start in a new prefix: loop://, and the settings and the log beside the program.
start 3
# The log writes a backslash as two.
grep -qF 'Settings file: C:\\Porvik\\porvik.ini' "$log" || {
  echo "the settings file is not the one beside porvik.exe"; grep 'Settings file' "$log"; exit 1; }
sendKissa "loop://"
sleep 1
import -window root "$shots-send.png"
stop

# The link test window on loop://, every echo verified.
start 3 1
linkTestWindow 100
waitFor 60 grep -q 'Link test on COM3, count reached: 100 frames, 100 echo OK' "$log" || {
  echo "the link test did not run 100 frames"; tail -5 "$log"; exit 1; }
grep 'Link test on COM3' "$log" | sed 's/^/loop:\/\/: /'
sleep 1
import -window root "$shots-linktest.png"
stop

# COM5 on a pty that echoes.
com5 echo
start 5
sendKissa "COM5"
stop

# A silent COM5: a run by duration waits for echoes that never come; Stop ends it at once.
com5 silent
start 5 1
linkTestWindow 0
sleep 2
pressed=$(date +%s.%N)
xdotool key --clearmodifiers Escape
waitFor 10 grep -q 'Link test on COM5' "$log" || { echo "Stop did not end the run"; tail -5 "$log"; exit 1; }
python3 - "$pressed" "$(grep 'Link test on COM5' "$log" | tail -n 1)" <<'PY'
import datetime, sys
pressed = float(sys.argv[1])
entry = sys.argv[2]
ended = datetime.datetime.strptime(entry[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
ms = (ended - pressed) * 1000
print(f"silent COM5: Stop ended the run {ms:.0f} ms after the key")
if ms > 100:
    sys.exit("Stop took longer than 100 ms")
PY
stop
[ -s "$log" ] && echo "Session log beside porvik.exe: $(wc -l <"$log") entries"
