#!/usr/bin/env bash
# replay_seeds.sh SEEDS: makes the fuzz seed corpus into SEEDS with fuzz/make-seeds and
# runs every harness of the test build over its own seeds.
set -euo pipefail
seeds=$1
build=${LYRIMO_BINARY_DIR:?}
source_dir=${LYRIMO_SOURCE_DIR:?}

"$source_dir/fuzz/make-seeds" "$seeds" "$build"
status=0
for folder in "$seeds"/*/; do
    name=$(basename "$folder")
    echo "== $name"
    "$build/tests/fuzz/${name}_replay" "$folder" || status=1
done
exit $status
