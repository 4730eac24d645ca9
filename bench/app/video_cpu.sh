#!/usr/bin/env bash
# video-cpu-vs-mpv: CPU time (user + system) of the whole Lyrimo process while a 60 s
# 1920 x 1080, 30 fps H.264 + AAC video song plays in its window (setup mode, the picture
# over the whole window) on a 1366 x 768 Xvfb screen, divided by that of
# `mpv --vo=x11 --ao=null` showing the same file at the same size in the same run.
# video-cpu-vs-ffplay: the same against ffplay (SDL's dummy sound). Medians of RUNS runs
# each, interleaved (VIDEO_CPU_RUNS, default 1). VIDEO_CPU_SHOTS=DIR keeps a screenshot
# taken 20 s into each run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-bench}
build=$(cd "$build" && pwd)
lyrimo=$build/lyrimo
runs=${VIDEO_CPU_RUNS:-1}
[ -x "$lyrimo" ] || { echo "video_cpu.sh: $lyrimo not built" >&2; exit 1; }
for tool in Xvfb xdotool import ffmpeg ffplay mpv; do
    command -v "$tool" >/dev/null || { echo "video_cpu.sh: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=60" \
    -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=60" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k "$work/Song.mp4"

mkdir -p "$work/app/ziptmp"
printf '%s\r\n' "$work/Song.mp4" >"$work/app/filepathlist.dat"
printf '%s\r\n' "Song.mp4~0~0~0~0" >"$work/app/alias.dat"
printf '%s\r\n' "Song.mp4~0~0~0~0" >"$work/app/set1.dat"
shots=${VIDEO_CPU_SHOTS:-$work/shots}
mkdir -p "$shots"

cat >"$work/drive.sh" <<'DRIVE'
set -euo pipefail
work=$1 lyrimo=$2 runs=$3 shots=$4 probe=$5
tck=$(getconf CLK_TCK)
export SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME=$work/config

source "$probe"

size=""
run_lyrimo() {
    local n=$1 pid win t0 t1
    (cd "$work/app" && QT_QPA_PLATFORM=xcb exec "$lyrimo") 2>"$work/lyrimo.err" &
    pid=$!
    if ! win=$(find_window '^Lyrimo V1.0'); then
        echo "video_cpu.sh: no Lyrimo window" >&2; cat "$work/lyrimo.err" >&2
        kill "$pid"; wait "$pid" || true; return 1
    fi
    sleep 2 # start-up fits the window to the screen meanwhile
    size=$(xdotool getwindowgeometry "$win" | awk '/Geometry/{print $2}')
    t0=$(ticks "$pid")
    xdotool key --window "$win" space
    sleep 20
    import -window root "$shots/lyrimo-$n-20s.png"
    sleep 40
    t1=$(ticks "$pid")
    xdotool key --window "$win" Escape
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" || true
    echo "lyrimo $(awk -v d="$((t1 - t0))" -v h="$tck" 'BEGIN{printf "%.2f", d/h}')"
}
run_mpv() {
    local n=$1 w=${size%x*} h=${size#*x}
    /usr/bin/time -f '%U %S' -o "$work/mpv.time" mpv --no-config --really-quiet --vo=x11 --ao=null \
        --geometry="${w}x${h}" --autofit="${w}x${h}" --no-border "$work/Song.mp4" 2>"$work/mpv.err" &
    local pid=$!
    sleep 20
    import -window root "$shots/mpv-$n-20s.png"
    wait "$pid" || { echo "video_cpu.sh: mpv failed" >&2; tail -c 2000 "$work/mpv.err" >&2; return 1; }
    echo "mpv $(awk '{printf "%.2f", $1 + $2}' "$work/mpv.time")"
}
run_ffplay() {
    local n=$1 w=${size%x*} h=${size#*x}
    /usr/bin/time -f '%U %S' -o "$work/ffplay.time" ffplay -hide_banner -loglevel error -autoexit \
        -x "$w" -y "$h" "$work/Song.mp4" 2>"$work/ffplay.err" &
    local pid=$!
    sleep 20
    import -window root "$shots/ffplay-$n-20s.png"
    wait "$pid" || { echo "video_cpu.sh: ffplay failed" >&2; tail -c 2000 "$work/ffplay.err" >&2; return 1; }
    echo "ffplay $(awk '{printf "%.2f", $1 + $2}' "$work/ffplay.time")"
}
for n in $(seq "$runs"); do
    run_lyrimo "$n"
    echo "size $size"
    run_mpv "$n"
    run_ffplay "$n"
done
DRIVE

results=$("$here/../../tests/support/xvfb_session.sh" -s "-screen 0 1366x768x24" bash "$work/drive.sh" "$work" "$lyrimo" "$runs" "$shots" "$here/cpu_probe.sh")
grep . <<<"$results" | sed 's/^/video-cpu run: /' >&2
median() { sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ly=$(awk '$1=="lyrimo"{print $2}' <<<"$results" | median)
mp=$(awk '$1=="mpv"{print $2}' <<<"$results" | median)
ff=$(awk '$1=="ffplay"{print $2}' <<<"$results" | median)
if [ -z "$ly" ] || [ -z "$mp" ] || [ -z "$ff" ]; then
    echo "video_cpu.sh: no measurement" >&2
    exit 1
fi
echo "video-cpu-lyrimo-s $ly, mpv $mp, ffplay $ff (median of $runs)" >&2
awk -v a="$ly" -v b="$mp" 'BEGIN{printf "video-cpu-vs-mpv %.2f\n", a/b}'
awk -v a="$ly" -v b="$ff" 'BEGIN{printf "video-cpu-vs-ffplay %.2f\n", a/b}'
