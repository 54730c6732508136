#!/bin/sh
# Takes a screenshot of the main window under Xvfb with a title set loaded:
# docs/screenshot.png. Without VOB files it authors the sample set
# (scripts/make-sample.sh) and opens that.
# Usage: scripts/screenshot.sh [path/to/tessera] [output.png] [VOB files...]
# With TESSERA_SHOT_SIZE=WIDTHxHEIGHT the window opens at that size (the
# picture takes the extra room); with TESSERA_SHOT_KEYS="Right Right" those
# keys go to the window first (xdotool); with TESSERA_SHOT_FIT=1 a right
# click opens the context menu and "Fit captions into the picture..." is
# chosen in it, so that the shot shows the fit's dialog beside the window
# (docs/fit-dialog.png: scripts/screenshot.sh build/src/ui/tessera
# docs/fit-dialog.png on a letterboxed set).
# TESSERA_SHOT_SETTINGS adds lines to its settings ("CaptionTable=1\n").
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/src/ui/tessera}
output=${2:-$root/docs/screenshot.png}
[ $# -ge 2 ] && shift 2 || shift $#
if [ $# -eq 0 ]; then
  "$root/scripts/make-sample.sh" "$root/sample" >/dev/null
  set -- "$root"/sample/VIDEO_TS/VTS_01_*.VOB
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/runtime"
screen=640x720
[ -n "${TESSERA_SHOT_FIT:-}" ] && screen=1280x720
# The settings' lines: "\n" in TESSERA_SHOT_SETTINGS ends one.
size_line=
if [ -n "${TESSERA_SHOT_SIZE:-}" ]; then
  size_line="MainWindowSize=$(echo "$TESSERA_SHOT_SIZE" | tr x ' ')"
  screen=$(echo "$TESSERA_SHOT_SIZE" | awk -Fx '{ print $1 + 40 "x" $2 + 40 }')
elif [ -n "${TESSERA_SHOT_SETTINGS:-}" ]; then
  screen=1600x800  # room for the caption table beside the window
fi
if [ -n "$size_line${TESSERA_SHOT_SETTINGS:-}" ]; then
  printf '[%s]\n%s\n%b' "$(basename "$program")" "$size_line" "${TESSERA_SHOT_SETTINGS:-}" \
    > "$work/$(basename "$program").ini"
fi

# A settings folder of its own, so the window opens where a first run puts it;
# the files are opened as a drop, the first SPU shown over its picture.
cat > "$work/shot.sh" <<SHOT
#!/bin/sh
APPDATA="$work" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work" "$program" "\$@" >/dev/null &
pid=\$!
sleep 4
for key in ${TESSERA_SHOT_KEYS:-}; do xdotool search --name "SPUs found" windowfocus --sync key "\$key"; sleep 1; done
if [ -n "${TESSERA_SHOT_FIT:-}" ]; then
  # Open, Export..., Save All Changes, Go to time..., then the fit (disabled entries are skipped).
  xdotool search --name "SPUs found" windowfocus --sync mousemove --window %1 200 120 click 3
  sleep 1
  xdotool key Down Down Down Down Down Return
  sleep 3
fi
import -window root "$output"
kill \$pid
wait \$pid 2>/dev/null || true
SHOT
chmod +x "$work/shot.sh"
xvfb-run -a -s "-screen 0 ${screen}x24" "$work/shot.sh" "$@"
# Without a window manager the window has no frame: keep just the window.
convert "$output" -trim +repage "$output"
echo "$output"
