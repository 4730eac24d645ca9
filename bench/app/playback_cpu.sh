#!/usr/bin/env bash
# playback-cpu-vs-ffplay: CPU time (user + system) of the whole Lyrimo process while a
# 60-second song plays with its lyrics in the 1000 x 756 window, divided by that of
# ffplay playing the same MP3+CDG in a window of the same size. Both run under Xvfb
# (1024x768) on SDL's dummy sound device; medians of RUNS runs each, interleaved
# (PLAYBACK_CPU_RUNS, default 3). Set PLAYBACK_CPU_SHOTS=DIR to keep the screenshots
# taken 20 s into each run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-bench}
build=$(cd "$build" && pwd)
lyrimo=$build/lyrimo
maker=$build/make-demo
runs=${PLAYBACK_CPU_RUNS:-3}
for f in "$lyrimo" "$maker"; do
    [ -x "$f" ] || { echo "playback_cpu.sh: $f not built" >&2; exit 1; }
done
for tool in Xvfb xdotool import identify ffplay lame sox; do
    command -v "$tool" >/dev/null || { echo "playback_cpu.sh: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The song: the 30-second demo twice over, so the lyrics keep changing for 60 seconds.
# sox reads no MP3 here, so the demo is decoded with lame first.
mkdir "$work/demo"
"$maker" "$work/demo" >/dev/null
lame --quiet --decode "$work/demo/Lyrimo Demo.mp3" "$work/half.wav"
sox "$work/half.wav" "$work/half.wav" "$work/song.wav"
lame --quiet "$work/song.wav" "$work/Song.mp3"
cat "$work/demo/Lyrimo Demo.cdg" "$work/demo/Lyrimo Demo.cdg" >"$work/Song.cdg"
rm -rf "$work/demo" "$work/half.wav" "$work/song.wav"

# Lyrimo's application folder: no first-run disclaimer (ziptmp exists), a library of the
# one song and set 1 holding it, so start-up selects it.
mkdir -p "$work/app/ziptmp"
printf '%s\r\n' "$work/Song.mp3" >"$work/app/filepathlist.dat"
printf '%s\r\n' "Song.mp3~0~0~0~0" >"$work/app/alias.dat"
printf '%s\r\n' "Song.mp3~0~0~0~0" >"$work/app/set1.dat"

shots=${PLAYBACK_CPU_SHOTS:-$work/shots}
mkdir -p "$shots"

# Runs inside Xvfb; prints "lyrimo SECONDS" and "ffplay SECONDS" lines, one per run.
cat >"$work/drive.sh" <<'DRIVE'
set -euo pipefail
work=$1 lyrimo=$2 runs=$3 shots=$4 probe=$5
tck=$(getconf CLK_TCK)
export SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME=$work/config

source "$probe"

run_lyrimo() {
    local n=$1 pid win geo t0 t1
    (cd "$work/app" && QT_QPA_PLATFORM=xcb exec "$lyrimo") 2>"$work/lyrimo.err" &
    pid=$!
    if ! win=$(find_window '^Lyrimo V1.0'); then
        echo "playback_cpu.sh: no Lyrimo window" >&2; cat "$work/lyrimo.err" >&2
        kill "$pid"; wait "$pid" || true; return 1
    fi
    geo=$(xdotool getwindowgeometry "$win" | awk '/Geometry/{print $2}')
    [ "$geo" = 1000x756 ] || echo "playback_cpu.sh: Lyrimo window is $geo, not 1000x756" >&2
    sleep 2 # let start-up settle before the measure begins
    t0=$(ticks "$pid")
    xdotool mousemove --window "$win" 98 568 click 1
    sleep 20
    import -window root "$shots/lyrimo-$n-20s.png"
    sleep 40.5
    t1=$(ticks "$pid")
    import -window root "$shots/lyrimo-$n-end.png"
    xdotool key --window "$win" Escape
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        echo "playback_cpu.sh: Lyrimo did not quit on Escape" >&2
        kill "$pid"
    fi
    wait "$pid" || echo "playback_cpu.sh: Lyrimo exit status $?" >&2
    echo "lyrimo $(awk -v d="$((t1 - t0))" -v h="$tck" 'BEGIN{printf "%.2f", d/h}')"
}

run_ffplay() {
    local n=$1 pid start end last child early=""
    /usr/bin/time -f '%U %S' -o "$work/ffplay.time" \
        ffplay -hide_banner -autoexit -x 1000 -y 756 -f lavfi \
        "movie=$work/Song.cdg[out0];amovie=$work/Song.mp3[out1]" 2>"$work/ffplay.err" &
    pid=$!
    start=$(date +%s.%N)
    # ffplay's own start-up, up to its window, is in its figure: say how much it is.
    if find_window '.' >/dev/null && child=$(pgrep -P "$pid" -x ffplay); then
        early=$(ticks "$child")
    fi
    sleep 19
    import -window root "$shots/ffplay-$n-20s.png"
    wait "$pid" || { echo "playback_cpu.sh: ffplay failed" >&2; tail -c 2000 "$work/ffplay.err" >&2; return 1; }
    end=$(date +%s.%N)
    # The status line's clock at the end shows the audio played to its end; the stream
    # list shows the CD+G picture came through.
    last=$(tr '\r' '\n' <"$work/ffplay.err" | awk '$2=="A-V:" && $1+0==$1 {t=$1} END{print t+0}')
    grep -q 'Video: .* 300x216' "$work/ffplay.err" || echo "playback_cpu.sh: ffplay shows no CD+G picture" >&2
    awk -v e="$end" -v s="$start" -v l="$last" 'BEGIN{
        printf "ffplay run: %.1f s wall, clock reached %.2f s\n", e-s, l
        if (l < 59) print "playback_cpu.sh: ffplay did not play to the end" }' >&2
    [ -z "$early" ] || echo "ffplay run: $(awk -v t="$early" -v h="$tck" 'BEGIN{printf "%.2f", t/h}') s CPU before its window" >&2
    echo "ffplay $(awk '{printf "%.2f", $1 + $2}' "$work/ffplay.time")"
}

for n in $(seq "$runs"); do
    run_lyrimo "$n"
    run_ffplay "$n"
done
DRIVE

results=$("$here/../../tests/support/xvfb_session.sh" -s "-screen 0 1024x768x24" bash "$work/drive.sh" "$work" "$lyrimo" "$runs" "$shots" "$here/cpu_probe.sh")
grep . <<<"$results" | sed 's/^/playback-cpu run: /' >&2

median() { sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ly=$(awk '$1=="lyrimo"{print $2}' <<<"$results" | median)
ff=$(awk '$1=="ffplay"{print $2}' <<<"$results" | median)
if [ -z "$ly" ] || [ -z "$ff" ]; then
    echo "playback_cpu.sh: no measurement" >&2
    exit 1
fi
echo "playback-cpu-lyrimo-s $ly (median of $runs)" >&2
echo "playback-cpu-ffplay-s $ff (median of $runs)" >&2
awk -v a="$ly" -v b="$ff" 'BEGIN{printf "playback-cpu-vs-ffplay %.2f\n", a/b}'
