#!/usr/bin/env bash
# `cmake --install` into a staging folder: the programs, the menu entry, the icons, the
# metainfo and the man pages land where a desktop looks for them. Then the installed
# program's folder rule: started from the menu (--from-menu, as the entry's Exec line
# says) it works in ~/Lyrimo, made when missing, and leaves the home folder itself
# alone; started from a terminal it works in the current folder; LYRIMO_HOME overrides
# both; an application folder that cannot be made is reported on stderr.
# Usage: install_e2e.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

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

# start [--env VAR=VALUE ...] FOLDER ARGS...: the installed lyrimo started in FOLDER
# with HOME="$work/home"; waits until WAIT_FOR exists (the program makes
# "RecordedSongs" in its application folder first thing), then ends it.
start() {
    local envs=()
    while [ "$1" = --env ]; do envs+=("$2"); shift 2; done
    local folder=$1; shift
    (cd "$folder" && exec env HOME="$work/home" "${envs[@]}" QT_QPA_PLATFORM=offscreen \
        "$root/bin/lyrimo" "$@" >"$work/out" 2>&1) &
    local pid=$!
    for _ in $(seq 300); do
        [ -e "$WAIT_FOR" ] && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    [ -e "$WAIT_FOR" ] || { cat "$work/out"; fail "started in $folder with '$*' ${envs[*]}: no $WAIT_FOR"; }
}

mkdir -p "$work/home" "$work/terminal"
WAIT_FOR="$work/home/Lyrimo/RecordedSongs" start "$work/home" --from-menu
[ "$(ls -A "$work/home")" = Lyrimo ] || fail "a menu start left files in the home folder: $(ls -A "$work/home")"

WAIT_FOR="$work/terminal/RecordedSongs" start "$work/terminal"

WAIT_FOR="$work/chosen/place/RecordedSongs" start --env LYRIMO_HOME="$work/chosen/place" "$work/terminal" --from-menu
WAIT_FOR="$work/other/RecordedSongs" start --env LYRIMO_HOME="$work/other" "$work/terminal"

rm -rf "$work/home/Lyrimo" && echo "a file" > "$work/home/Lyrimo"
(cd "$work/home" && exec env HOME="$work/home" QT_QPA_PLATFORM=offscreen "$root/bin/lyrimo" --from-menu >"$work/out" 2>&1) &
pid=$!
for _ in $(seq 300); do grep -q 'cannot start' "$work/out" && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
grep -qF "lyrimo: Lyrimo cannot start: the application folder $work/home/Lyrimo cannot be made or opened (Not a directory)." \
    "$work/out" || { cat "$work/out"; fail "no message for an application folder that cannot be made"; }
echo "installed files and the folder rule: ok"
