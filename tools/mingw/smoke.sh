#!/bin/bash
# Proves the Windows toolchain end to end: builds the static toolkit, builds
# smoke/smoke.c against it, runs it under Wine in a private Xvfb, checks that
# its window shows the grey it clears to, presses Escape and expects exit
# status 7.
#
#   tools/mingw/smoke.sh <build-dir>
#
# Uses <build-dir>/allegro-mingw (made by build-allegro.sh) and the Wine prefix
# <build-dir>/wineprefix (or $ZKT_WINEPREFIX). Exits non-zero on any failure,
# saying what it saw; the screenshots stay in <build-dir>/smoke/.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <build-dir>" >&2
    exit 2
fi

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$1"
BUILD_DIR=$(cd "$1" && pwd)
OUT="$BUILD_DIR/smoke"
PREFIX="$BUILD_DIR/allegro-mingw"
mkdir -p "$OUT"

TITLE="zkt smoke"
GREY=30            # the program clears to makecol(30, 30, 30)
TOLERANCE=8        # at 16 bits per pixel red and blue keep 5 bits, green 6
EXPECTED_STATUS=7

log() { echo "smoke: $*"; }
die() { echo "smoke: FAIL: $*" >&2; exit 1; }
now_ms() { date +%s%3N; }
took() { echo "$(( $(now_ms) - $1 )) ms"; }

# --- Build ---------------------------------------------------------------------

t=$(now_ms)
"$HERE/build-allegro.sh" "$BUILD_DIR"
log "toolkit ready ($(took "$t"))"

LIBS=$(cat "$PREFIX/link-libs.txt")
t=$(now_ms)
# shellcheck disable=SC2086
i686-w64-mingw32-gcc-posix -O2 -Wall -Wextra -DALLEGRO_STATICLINK \
    -I"$PREFIX/include" "$HERE/smoke/smoke.c" -o "$OUT/smoke.exe" \
    -mwindows -static -L"$PREFIX/lib" $LIBS
log "built $OUT/smoke.exe ($(took "$t"))"

# --- Wine prefix ---------------------------------------------------------------

t=$(now_ms)
# shellcheck source=wine-env.sh
. "$HERE/wine-env.sh" "${ZKT_WINEPREFIX:-$BUILD_DIR/wineprefix}"
log "Wine prefix $WINEPREFIX ready ($(took "$t"))"

# A wineserver still running for this prefix keeps its virtual desktop on
# whatever display it was started with: wait for it to go away first.
timeout 30 wineserver -w || die "the prefix's wineserver did not exit within 30 s"

# --- X server ------------------------------------------------------------------

XVFB_PID=""
WINE_PID=""
cleanup() {
    if [ -n "$WINE_PID" ] && kill -0 "$WINE_PID" 2>/dev/null; then
        # Ends the processes of our own private prefix only.
        wineserver -k 2>/dev/null || true
        kill "$WINE_PID" 2>/dev/null || true
    fi
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
    fi
}
trap cleanup EXIT

t=$(now_ms)
# Xvfb picks a free display number itself and writes it to the file.
rm -f "$OUT/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$OUT/display" \
    > "$OUT/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 40); do
    [ -s "$OUT/display" ] && grep -q '^[0-9][0-9]*$' "$OUT/display" && break
    kill -0 "$XVFB_PID" 2>/dev/null || die "Xvfb exited: $(cat "$OUT/xvfb.log")"
    sleep 0.25
done
grep -q '^[0-9][0-9]*$' "$OUT/display" 2>/dev/null || die "Xvfb gave no display number within 10 s"
export DISPLAY=":$(cat "$OUT/display")"
log "Xvfb on $DISPLAY ($(took "$t"))"

# --- Run -----------------------------------------------------------------------

t=$(now_ms)
wine "$OUT/smoke.exe" > "$OUT/smoke.log" 2>&1 &
WINE_PID=$!

# Poll for the window sparingly: Xvfb drops some connections opened in quick
# succession.
WIN=""
for _ in $(seq 1 120); do
    WIN=$(xdotool search --name "^$TITLE\$" 2>/dev/null | head -n1 || true)
    [ -n "$WIN" ] && break
    if ! kill -0 "$WINE_PID" 2>/dev/null; then
        status=0; wait "$WINE_PID" || status=$?
        WINE_PID=""
        die "program exited with status $status before its window appeared; output: $(cat "$OUT/smoke.log")"
    fi
    sleep 0.25
done
if [ -z "$WIN" ]; then
    import -window root "$OUT/no-window.png" 2>/dev/null || true
    die "no window named '$TITLE' within 30 s (screen in $OUT/no-window.png); output: $(cat "$OUT/smoke.log")"
fi
log "window $WIN appeared ($(took "$t"))"

# The grey may land a moment after the window maps: look a few times.
t=$(now_ms)
pixel=""
ok=""
for _ in $(seq 1 10); do
    if import -window "$WIN" "$OUT/window.png" 2>/dev/null; then
        # The middle of the window is well inside the client area.
        pixel=$(convert "$OUT/window.png" -format \
            '%[fx:round(255*p{w/2,h/2}.r)] %[fx:round(255*p{w/2,h/2}.g)] %[fx:round(255*p{w/2,h/2}.b)]' info:)
        read -r r g b <<< "$pixel"
        ok=yes
        for c in "$r" "$g" "$b"; do
            d=$(( c - GREY )); d=${d#-}
            [ "$d" -le "$TOLERANCE" ] || ok=""
        done
        [ -n "$ok" ] && break
    fi
    sleep 1
done
[ -n "$ok" ] || die "middle of the window is rgb($pixel), expected about rgb($GREY,$GREY,$GREY) (see $OUT/window.png)"
log "window pixel rgb($pixel) matches grey $GREY ($(took "$t"))"

# Point at the window, give it the focus and hold Escape for 100 ms.
t=$(now_ms)
xdotool mousemove --window "$WIN" 100 100 windowfocus "$WIN" \
    keydown Escape sleep 0.1 keyup Escape \
    || die "xdotool could not send Escape to window $WIN"

status=""
for _ in $(seq 1 80); do
    if ! kill -0 "$WINE_PID" 2>/dev/null; then
        status=0; wait "$WINE_PID" || status=$?
        WINE_PID=""
        break
    fi
    sleep 0.25
done
if [ -z "$status" ]; then
    import -window root "$OUT/still-running.png" 2>/dev/null || true
    die "program still running 20 s after Escape (screen in $OUT/still-running.png); output: $(cat "$OUT/smoke.log")"
fi
[ "$status" -eq "$EXPECTED_STATUS" ] \
    || die "exit status $status, expected $EXPECTED_STATUS; output: $(cat "$OUT/smoke.log")"
log "exited with status $status after Escape ($(took "$t"))"
log "PASS"
