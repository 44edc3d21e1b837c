#!/bin/sh
# Pictures of the desktop program under a virtual display with a tray host:
# the drawn pictures of korvane-shell-screenshots, then the real program
# relaying one request while its window shows the live log, ended by SIGTERM.
# Usage: screenshot.sh <build folder>
set -eu
build=$(cd "$1" && pwd)
out="$build/screenshots"
mkdir -p "$out"
work=$(mktemp -d)
chmod 700 "$work"
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A free display number.
n=91
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids="$pids $!"
export DISPLAY=":$n" XDG_RUNTIME_DIR="$work" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=xcb
i=0
until xwininfo -root >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -lt 100 ] || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
# openbox as the window manager, as on a real desktop, over a plain coloured
# desktop, so that anything a window manager leaves behind shows.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids="$pids $!"
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  i=$((i + 1)); [ $i -lt 100 ] || { echo "openbox did not start" >&2; exit 1; }
  sleep 0.1
done
xsetroot -solid '#5a7a9a'
trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
  --transparent false --tint 0x2b3440 >"$work/trayer.log" 2>&1 &
pids="$pids $!"
sleep 1

# The drawn pictures in both languages; each run also minimises the window
# into the tray three times under openbox and fails when anything of it is
# left on the screen.
status=0
"$build/korvane-shell-screenshots" "$out" ja || status=1
"$build/korvane-shell-screenshots" "$out" en || status=1
if [ $status -ne 0 ]; then echo "the desktop pictures or the minimise-to-tray check failed" >&2; exit 1; fi

# The real program in a folder of its own, so its profile lies there too.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
proxy_port=$(free_port)
origin_port=$(free_port)
mkdir -p "$work/app/cache" "$work/site"
cp "$build/korvane" "$work/app/"
cat >"$work/app/korvane.ini" <<INI
[ProxyServer]
ListenPort=$proxy_port
[Cache]
CacheDir=$work/app/cache
[Logfile]
LogfileName=$work/app/Palisor.log
[Window]
Left=60
Top=80
Width=900
Height=560
INI
printf '<html><body>Korvane screenshot page</body></html>\n' >"$work/site/index.html"
(cd "$work/site" && exec python3 -m http.server "$origin_port" --bind 127.0.0.1 >/dev/null 2>&1) &
pids="$pids $!"
"$work/app/korvane" >"$work/korvane.log" 2>&1 &
app=$!
pids="$pids $app"
i=0
until curl -s -o /dev/null "http://127.0.0.1:$origin_port/index.html"; do
  i=$((i + 1)); [ $i -lt 100 ] || { echo "the origin did not start" >&2; exit 1; }
  sleep 0.1
done
sleep 1.5
curl -s -o "$work/got.html" -x "127.0.0.1:$proxy_port" "http://127.0.0.1:$origin_port/index.html" || true
curl -s -o /dev/null -x "127.0.0.1:$proxy_port" "http://127.0.0.1:$origin_port/index.html" || true
sleep 1
import -window root "$out/korvane-live.png"
echo "wrote $out/korvane-live.png"

# A second copy on the same port: the service's message, and no window.
mkdir -p "$work/second"
cp "$work/app/korvane" "$work/app/korvane.ini" "$work/second/"
"$work/second/korvane" >"$work/second.log" 2>&1 &
second=$!
pids="$pids $second"
sleep 2
import -window root "$out/port-in-use.png"
echo "wrote $out/port-in-use.png"
kill -TERM "$second"
status=0
wait "$second" || status=$?
echo "the second copy ended with $status after SIGTERM during its message"
kill -TERM "$app"
status=0
wait "$app" || status=$?
echo "korvane ended with $status after SIGTERM"
if grep -q '^Width=' "$work/app/korvane.ini"; then echo "profile saved at exit"; fi
if cmp -s "$work/got.html" "$work/site/index.html"; then echo "the page came through the proxy"; else echo "the page did not come through the proxy" >&2; fi
cat "$work/app/Palisor.log" 2>/dev/null || true
