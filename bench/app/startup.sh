#!/usr/bin/env bash
# startup-ratio-100k: start-up (the process's start to the window shown) with a library
# of 100,000 entries and ten sets of 200 entries, divided by start-up in an empty
# application folder (medians of 9 runs each, interleaved). startup-extra-mb: the extra
# peak memory of that library.
set -euo pipefail
build=${1:-build-bench}
probe=$(cd "$build" && pwd)/bench-tools/startup_probe
[ -x "$probe" ] || { echo "startup.sh: $probe not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty/ziptmp" "$work/big/ziptmp"
python3 - "$work/big" <<'PY'
import sys, os
d = sys.argv[1]
n = 100000
with open(os.path.join(d, "filepathlist.dat"), "wb") as f:
    f.write(b"".join(b"/karaoke/Disc %04d/Artist %d - Song Title %d.mp3\r\n" % (i // 20, i, i) for i in range(n)))
with open(os.path.join(d, "alias.dat"), "wb") as f:
    f.write(b"".join(b"Artist %d - Song Title %d.mp3~%d~0~0~0\r\n" % (i, i, i) for i in range(n)))
for s in range(1, 11):
    with open(os.path.join(d, "set%d.dat" % s), "wb") as f:
        f.write(b"".join(b"Artist %d - Song Title %d.mp3~%d~1500~180000~128\r\n" % (i, i, i) for i in range(s * 200, s * 200 + 200)))
PY
export QT_QPA_PLATFORM=offscreen
# A private runtime folder, so Qt neither warns nor touches the user's.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
# Settings in a folder of the run's own, never the user's.
export XDG_CONFIG_HOME="$work/config"
declare -a te tb me mb
# Wall time of the whole process, from its start to the window shown.
run() { # run FOLDER: prints "<ms> <peak kB>"
    local start end out
    start=$(date +%s%N)
    out=$(cd "$1" && "$probe")
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000 )) ${out#* }" | awk '{printf "%.3f %s\n", $1 / 1000, $2}'
}
for i in $(seq 9); do
    read -r t m < <(run "$work/empty"); te+=("$t"); me+=("$m")
    read -r t m < <(run "$work/big"); tb+=("$t"); mb+=("$m")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
mte=$(median "${te[@]}"); mtb=$(median "${tb[@]}")
mme=$(median "${me[@]}"); mmb=$(median "${mb[@]}")
echo "startup-empty-ms $mte" >&2
echo "startup-100k-ms $mtb" >&2
awk -v a="$mtb" -v b="$mte" 'BEGIN{printf "startup-ratio-100k %.2f\n", a/b}'
awk -v a="$mmb" -v b="$mme" 'BEGIN{printf "startup-extra-mb %.1f\n", (a-b)/1024}'
