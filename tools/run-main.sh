#!/usr/bin/env bash
# Builds everything in release form and runs the main job: writes the example tone project, binds it
# into a copy of the plug-in, loads that copy in the command-line host and renders it to a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF > build-release.configure.log 2>&1 \
    || { cat build-release.configure.log; exit 1; }
cmake --build build-release -j "$(nproc)"

out=build-release/examples
mkdir -p "$out"
build-release/tools/kvexamples/kvexamples "$out"
build-release/tools/kvpack/kvpack bind build-release/korvane.so "$out/tone.kv1" "$out/KorvaneTone.so"
build-release/tools/kvhost/kvhost "$out/KorvaneTone.so" --rate 44100 --block 512 --seconds 2 -o "$out/tone.wav"

echo "Rendered the example project to $(realpath "$out/tone.wav")"
