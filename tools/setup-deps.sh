#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          libtinyxml-dev libpng-dev zlib1g-dev libsndfile1-dev
          libcairo2-dev
          fonts-liberation2
          python3-mido)
packages+=(timgm6mb-soundfont) # a real General MIDI SoundFont the SoundFont tests load
packages+=(sox) # the tests read recorded WAV files back with sox --i
packages+=(clang libclang-rt-14-dev) # the fuzz targets: clang with libFuzzer
packages+=(libx11-dev xvfb) # the editor in a host's X11 window, tested on a virtual display

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
