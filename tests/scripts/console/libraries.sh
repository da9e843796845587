#!/bin/sh
# The console host draws nothing: it must not load the drawing or windowing
# libraries (each costs start-up time on every run), and it still runs.
rvo="$1"
fail() { echo "$1"; exit 1; }
libraries=$(ldd "$rvo") || fail "ldd cannot read $rvo"
desktop=$(printf '%s\n' "$libraries" | grep -E 'lib(cairo|pango|gtk|gdk|gio|gobject|glib|X11|fontconfig|freetype)[-.]')
[ -z "$desktop" ] || fail "rvo loads desktop libraries:
$desktop"
[ "$("$rvo" -e 'disp(1 + 1)' | tr -d ' ')" = "2" ] || fail "rvo -e does not run"
