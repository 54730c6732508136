#!/bin/sh
# Takes a screenshot of the started main window under Xvfb: docs/screenshot.png.
# Usage: scripts/screenshot.sh [path/to/tessera] [output.png]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/src/ui/tessera}
output=${2:-$root/docs/screenshot.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/runtime"

# A settings folder of its own, so the window opens where a first run puts it.
cat > "$work/shot.sh" <<SHOT
#!/bin/sh
APPDATA="$work" XDG_RUNTIME_DIR="$work/runtime" "$program" &
pid=\$!
sleep 3
import -window root "$output"
kill \$pid
wait \$pid 2>/dev/null || true
SHOT
chmod +x "$work/shot.sh"
xvfb-run -a -s "-screen 0 640x720x24" "$work/shot.sh"
# Without a window manager the window has no frame: keep just the window.
convert "$output" -trim +repage "$output"
echo "$output"
