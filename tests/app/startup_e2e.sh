#!/usr/bin/env bash
# The real binary on a virtual X server, first run in an empty application folder:
# declining the disclaimer ends the program with nothing made but "RecordedSongs"; then
# the disclaimer is accepted with a key press, the folders, "snog.ini" and the two
# launchers (desktop and applications menu) are made, and
# Escape quits with exit code 0. Started in a folder that no longer exists, it says so
# and ends with a non-zero exit code.
set -euo pipefail
lyrimo=$1
home=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$home" "$log"' EXIT

cat > "$home/drive.sh" <<'DRIVE'
set -u
lyrimo=$1
cd "$2"
# One client stays connected throughout: the X server resets whenever its last client
# leaves, and refuses connections while it does, which would fail the next start.
xprop -root -spy >/dev/null 2>&1 &
QT_QPA_PLATFORM=xcb "$lyrimo" &
pid=$!
wait_for() { # wait_for WINDOW-NAME: the id of a visible window with that name
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
dialog=$(wait_for '^Lyrimo$') || { echo "no disclaimer shown"; kill $pid; exit 1; }
xdotool windowfocus --sync "$dialog"
xdotool key Escape
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then echo "declining did not end the program"; kill $pid; exit 1; fi
wait $pid || { echo "declined run exited with $?"; exit 1; }
[ -d RecordedSongs ] && [ ! -e ziptmp ] && [ ! -e snog.ini ] || { echo "declined run made files"; ls -la; exit 1; }

QT_QPA_PLATFORM=xcb "$lyrimo" &
pid=$!
dialog=$(wait_for '^Lyrimo$') || { echo "no disclaimer shown the second time"; kill $pid; exit 1; }
xdotool windowfocus --sync "$dialog"
xdotool key Return
main=$(wait_for '^Lyrimo V1.0:') || { echo "no main window"; kill $pid; exit 1; }
sleep 0.5
[ -d ziptmp ] && [ -d RecordedSongs ] && [ "$(stat -c %s snog.ini)" = 12000 ] || { echo "files not made"; ls -la; kill $pid; exit 1; }
# Both launchers run this program in this folder, which they name on its command line.
exe=$(readlink -f "$lyrimo")
desktop_launcher="$HOME/Desktop/Lyrimo.desktop" menu_launcher="$HOME/.local/share/applications/Lyrimo.desktop"
for launcher in "$desktop_launcher" "$menu_launcher"; do
    { grep -qxF "Exec=\"$exe\" \"--folder=$2\"" "$launcher" && ! grep -q '^Path=' "$launcher"; } ||
        { echo "launcher $launcher:"; cat "$launcher"; kill $pid; exit 1; }
done
for launcher in "$desktop_launcher" "$menu_launcher"; do
    out=$(desktop-file-validate "$launcher" 2>&1) && [ -z "$out" ] ||
        { echo "desktop-file-validate finds fault with $launcher: $out"; kill $pid; exit 1; }
done
xdotool windowfocus --sync "$main"
xdotool key Escape
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then echo "Escape did not quit"; kill $pid; exit 1; fi
wait $pid || { echo "Escape: exit code $?"; exit 1; }

# Started in a folder that was removed meanwhile: it says so and quits, never taking
# "/" for the application folder.
mkdir gone
cd gone
rmdir ../gone
QT_QPA_PLATFORM=xcb "$lyrimo" 2>"$2/gone.err" &
pid=$!
box=$(wait_for '^Lyrimo$') || { echo "no message for the removed folder"; kill $pid; exit 1; }
xdotool windowfocus --sync "$box"
xdotool key Return
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then echo "a removed folder did not end the program"; kill $pid; exit 1; fi
wait $pid && { echo "a removed folder ended the program with exit code 0"; exit 1; }
grep -q "the current folder, which is the application folder, cannot be read (No such file or directory)" "$2/gone.err" ||
    { echo "no clear message:"; cat "$2/gone.err"; exit 1; }
DRIVE

# A user of our own, so the first run's launchers go to folders of this test.
user="$home/user"
mkdir -p "$user/Desktop" "$user/.config"
export HOME="$user" XDG_CONFIG_HOME="$user/.config"
unset XDG_DATA_HOME XDG_DESKTOP_DIR

if "$(dirname "$0")/../support/xvfb_session.sh" -s "-screen 0 1024x768x24" bash "$home/drive.sh" "$lyrimo" "$home" >"$log" 2>&1; then
    echo "startup e2e: ok"
else
    cat "$log"
    exit 1
fi
