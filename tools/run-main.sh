#!/usr/bin/env bash
# Builds everything in release form and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF > build-release.configure.log 2>&1 \
    || { cat build-release.configure.log; exit 1; }
cmake --build build-release -j "$(nproc)"

# Until the plug-in can render a project, the main job is the engine benchmark run.
build-release/bench/kv_bench --benchmark_min_time=0.05
