#!/usr/bin/env bash
# `cmake --install` into a staging folder: the programs, the menu entry, the icons, the
# metainfo and the man pages land where a desktop looks for them. Then the installed
# program's folder rule, each start a first start on a virtual X server under a window
# manager, its disclaimer accepted as a user accepts it and its main window seen:
# started from the menu (--from-menu, as the entry's Exec line says) it works in
# ~/Lyrimo, made when missing, and leaves the home folder itself alone; started from a
# terminal it works in the current folder; LYRIMO_HOME overrides both; an application
# folder that cannot be made is reported on stderr. Last, the launchers a first start
# from a terminal in ~/"My Karaoke" writes, launched through GIO as GNOME launches them:
# each starts Lyrimo in ~/"My Karaoke", also once that folder was deleted.
# Usage: install_e2e.sh BUILD_DIR
set -euo pipefail
if [ -z "${LYRIMO_INSTALL_E2E_DISPLAY:-}" ]; then
    exec "$(dirname "$0")/../support/xvfb_session.sh" -s "-screen 0 1024x768x24" env LYRIMO_INSTALL_E2E_DISPLAY=1 bash "$0" "$@"
fi
build=$1
work=$(mktemp -d)
wm=
trap 'kill $wm 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed (desktop-file-utils)"

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
root="$work/stage/usr"
for f in bin/lyrimo bin/lyrimo-cdg share/applications/Lyrimo.desktop \
         share/metainfo/org.lyrimo.Lyrimo.metainfo.xml \
         share/icons/hicolor/scalable/apps/lyrimo.svg share/icons/hicolor/48x48/apps/lyrimo.png \
         share/icons/hicolor/256x256/apps/lyrimo.png \
         share/man/man1/lyrimo.1.gz share/man/man1/lyrimo-cdg.1.gz share/doc/lyrimo/copyright \
         share/doc/lyrimo/changelog.gz; do
    [ -f "$root/$f" ] || fail "not installed: $f"
done
[ -x "$root/bin/lyrimo" ] && [ -x "$root/bin/lyrimo-cdg" ] || fail "the programs are not executable"
for size in 16 22 24 32 48 64 128 256; do
    png="$root/share/icons/hicolor/${size}x${size}/apps/lyrimo.png"
    [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "icon $png is not ${size}x${size}"
done
grep -qx 'Exec=lyrimo --from-menu' "$root/share/applications/Lyrimo.desktop" || fail "the entry's Exec line"
desktop-file-validate "$root/share/applications/Lyrimo.desktop" || fail "the installed entry does not validate"
appstreamcli validate --no-net "$root/share/metainfo/org.lyrimo.Lyrimo.metainfo.xml" >/dev/null ||
    fail "the installed metainfo does not validate"
{ "$root/bin/lyrimo-cdg" 2>&1 || true; } | grep -q '^usage: lyrimo-cdg' || fail "the installed lyrimo-cdg does not run"

# The window manager gives the message boxes the focus a desktop gives them.
. "$(dirname "$0")/../e2e/window_manager.sh"
start_window_manager 200
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy
# The settings and the launchers go to the test's home folder, nowhere else.
export XDG_CONFIG_HOME="$work/home/.config"
unset XDG_DATA_HOME XDG_DESKTOP_DIR
# No session bus: nothing here needs one, and GIO would try to start one.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"

main_window() { xdotool search --onlyvisible --name '^Lyrimo V1\.0:' 2>/dev/null | head -1; }

# first_window [PID]: accepts the disclaimer of a first start (Return: OK is its default
# button) and waits for the main window. Fails when PID ends first, when no disclaimer
# came, or when another box follows it.
first_window() {
    local pid=${1:-} box accepted= sent=0
    for _ in $(seq 600); do
        [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || { echo "Lyrimo ended"; return 1; }
        if [ -n "$(main_window)" ]; then
            [ -n "$accepted" ] || { echo "the main window came without a disclaimer"; return 1; }
            return 0
        fi
        box=$(xdotool search --onlyvisible --name '^Lyrimo$' 2>/dev/null | head -1)
        if [ -n "$box" ]; then
            if [ -n "$accepted" ] && [ "$box" != "$accepted" ]; then echo "a second box after the disclaimer"; return 1; fi
            # The box being accepted may take a moment to close; press again only after a while.
            if [ -z "$accepted" ] || [ $((sent % 30)) = 0 ]; then
                xdotool windowactivate --sync "$box" key Return >/dev/null 2>&1 || true
                accepted=$box
            fi
            sent=$((sent + 1))
        fi
        sleep 0.1
    done
    echo "no main window"
    return 1
}

# end_lyrimo PID: ends it and waits until its window is gone.
end_lyrimo() {
    kill "$1" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$1" 2>/dev/null || [ -n "$(main_window)" ] || break
        sleep 0.1
    done
    wait "$1" 2>/dev/null || true
}

# APP=FOLDER start [--env VAR=VALUE ...] FROM ARGS...: the installed lyrimo started in
# FROM with HOME="$work/home", as from a terminal; it must work in APP.
start() {
    local envs=()
    while [ "$1" = --env ]; do envs+=("$2"); shift 2; done
    local folder=$1; shift
    (cd "$folder" && exec env HOME="$work/home" "${envs[@]}" "$root/bin/lyrimo" "$@" >"$work/out" 2>&1) &
    local pid=$!
    first_window $pid || { cat "$work/out"; fail "started in $folder with '$*' ${envs[*]}: no main window"; }
    end_lyrimo $pid
    [ -d "$APP/ziptmp" ] && [ -d "$APP/RecordedSongs" ] ||
        fail "started in $folder with '$*' ${envs[*]}: it did not work in $APP"
}

# The home folder holds no file of Lyrimo's own: only ~/Lyrimo, the desktop folder,
# hidden folders (the menu's launcher, settings) and the user's "My Karaoke".
clean_home() {
    local extra
    extra=$(ls -A "$work/home" | grep -v -x -e Lyrimo -e Desktop -e 'My Karaoke' -e '\..*' || true)
    [ -z "$extra" ] || fail "$1 left files in the home folder: $extra"
}

mkdir -p "$work/home/Desktop" "$work/terminal"
APP="$work/home/Lyrimo" start "$work/home" --from-menu
clean_home "a menu start"

APP="$work/terminal" start "$work/terminal"
APP="$work/chosen/place" start --env LYRIMO_HOME="$work/chosen/place" "$work/terminal" --from-menu
APP="$work/other" start --env LYRIMO_HOME="$work/other" "$work/terminal"

# A first start from a terminal in a folder of the user's: both launchers start Lyrimo
# there, naming it on the command line.
rm -rf "$work/home/Lyrimo"
karaoke="$work/home/My Karaoke"
mkdir -p "$karaoke"
APP="$karaoke" start "$karaoke"
desktop_launcher="$work/home/Desktop/Lyrimo.desktop"
menu_launcher="$work/home/.local/share/applications/Lyrimo.desktop"
for launcher in "$desktop_launcher" "$menu_launcher"; do
    [ -f "$launcher" ] || fail "no launcher $launcher"
    out=$(desktop-file-validate "$launcher" 2>&1) && [ -z "$out" ] || fail "$launcher does not validate: $out"
    { grep -qxF "Exec=\"$root/bin/lyrimo\" \"--folder=$karaoke\"" "$launcher" && ! grep -q '^Path=' "$launcher"; } ||
        fail "the launcher $launcher: $(cat "$launcher")"
done
# launch LAUNCHER [first]: the launcher launched by GIO from the home folder, as a menu
# or a desktop does; Lyrimo must come up working in ~/"My Karaoke" (a first start there,
# with its disclaimer, when "first" is given).
launch() {
    local pid
    (cd "$work/home" && HOME="$work/home" gio launch "$1") || fail "GIO cannot launch $1"
    if [ -n "${2:-}" ]; then
        first_window || fail "$1, $2 start: no main window"
    else
        for _ in $(seq 600); do [ -n "$(main_window)" ] && break; sleep 0.1; done
        [ -n "$(main_window)" ] || fail "$1: no main window"
    fi
    pid=$(xdotool getwindowpid "$(main_window)")
    [ "$(readlink "/proc/$pid/cwd")" = "$karaoke" ] || fail "$1 started Lyrimo in $(readlink "/proc/$pid/cwd")"
    end_lyrimo "$pid"
    [ -d "$karaoke/ziptmp" ] || fail "$1 did not start Lyrimo in $karaoke"
    [ ! -e "$work/home/Lyrimo" ] || fail "$1 made ~/Lyrimo"
}
for launcher in "$menu_launcher" "$desktop_launcher"; do
    launch "$launcher"
    rm -rf "$karaoke"
    launch "$launcher" first
done
clean_home "the launchers"

rm -rf "$work/home/Lyrimo" && echo "a file" > "$work/home/Lyrimo"
(cd "$work/home" && exec env HOME="$work/home" "$root/bin/lyrimo" --from-menu >"$work/out" 2>&1) &
pid=$!
for _ in $(seq 300); do grep -q 'cannot start' "$work/out" && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
grep -qF "lyrimo: Lyrimo cannot start: the application folder $work/home/Lyrimo cannot be made or opened (Not a directory)." \
    "$work/out" || { cat "$work/out"; fail "no message for an application folder that cannot be made"; }
echo "installed files, the folder rule and the launchers: ok"
