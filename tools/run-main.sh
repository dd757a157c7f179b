#!/usr/bin/env bash
# Builds everything in release form and runs the main job: writes the example projects, binds the poly synth
# into a copy of the plug-in, loads that copy in the command-line host, renders it to a WAV file and
# writes its editor's picture beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF > build-release.configure.log 2>&1 \
    || { cat build-release.configure.log; exit 1; }
cmake --build build-release -j "$(nproc)"

out=build-release/examples
mkdir -p "$out"
build-release/tools/kvexamples/kvexamples "$out"
# The bound copy carries the default skin the build drew beside korvane.so, so it needs nothing beside it.
build-release/tools/kvpack/kvpack bind build-release/korvane.so "$out/poly_synth.kv1" "$out/KorvanePolySynth.so"
rm -rf "$out/default"
# A C major chord held for a second, then its release.
build-release/tools/kvhost/kvhost "$out/KorvanePolySynth.so" --rate 44100 --block 512 --seconds 2 \
    --notes "60:0:1,64:0:1,67:0:1" -o "$out/poly_synth.wav"
# The example's editor as the host would show it, drawn headless.
build-release/tools/kvhost/kvhost "$out/KorvanePolySynth.so" --editor-png "$out/poly_synth.png" --quiet

echo "Rendered the example project to $(realpath "$out/poly_synth.wav")"
echo "Its editor's picture: $(realpath "$out/poly_synth.png")"
