#!/usr/bin/env bash
# The demonstration program on a virtual X server: waits for its window,
# saves the first paint as <build>/demo.png, closes the window as a user
# would (File, Exit) and prints the picture's path. Its preferences and
# file-type registration go to folders of their own, removed at the end.
# Use: headless-demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: headless-demo.sh BUILD_DIR}" && pwd)
if [ -z "${RVO_HEADLESS_SERVER:-}" ]; then
  RVO_HEADLESS_SERVER=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$build"
fi

demo=$build/shell/korvatil-demo
shot=$build/demo.png
rm -f "$shot"
home=$(mktemp -d)
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
# Nobody reads the accessibility tree of a virtual screen.
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
"$demo" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT

wid=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
if [ -z "$wid" ]; then
  echo "headless-demo: korvatil-demo showed no window" >&2
  exit 1
fi
timeout 30 "$build/shell/gtk/rvo-screenshot" "$shot" "$wid"
# File, Exit: the close a user makes, which saves the window's placement.
timeout 10 xdotool windowfocus --sync "$wid" key alt+f sleep 0.5 key x || true
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "headless-demo: the window did not close" >&2
  exit 1
fi
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "headless-demo: korvatil-demo ended with status $status" >&2
  exit 1
fi
echo "$shot"
