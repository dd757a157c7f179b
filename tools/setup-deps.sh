#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          libtinyxml-dev libpng-dev zlib1g-dev libsndfile1-dev
          libcairo2-dev
          libpango1.0-dev # text shaping, bidirectional order and font fallback on the cairo surface
          fonts-liberation2
          fonts-dejavu-core # a font with Arabic letters, which the Liberation faces lack
          fonts-droid-fallback # a CJK font: characters the Liberation faces lack are drawn from it
          python3-mido)
packages+=(timgm6mb-soundfont) # a real General MIDI SoundFont the SoundFont tests load
packages+=(sox) # the tests read recorded WAV files back with sox --i
packages+=(clang libclang-rt-14-dev) # the fuzz targets: clang with libFuzzer
packages+=(libx11-dev xvfb) # the editor in a host's X11 window, tested on a virtual display
packages+=(libxkbcommon-dev) # a key's character from its keysym where no input method reads it
packages+=(x11-xkb-utils xclip) # tests switch keyboard layouts (setxkbmap) and hold the clipboard (xclip)
packages+=(dpf-plugins-vst) # real VST 2 plug-ins (Kars, MaFreeverb, 3BandEQ) the hosting tests load
# More real VST 2 plug-ins, so that the guest tests cover every channel layout.
packages+=(zam-plugins lsp-plugins-vst dragonfly-reverb-vst)
packages+=(amsynth) # a synth with thousands of programs, which it names only while each is selected
packages+=(python3-minimal) # /usr/bin/python3, which the MIDI recorder tests run
packages+=(zlib1g) # a real library without a plug-in entry, which the plug-in loader must refuse
packages+=(libxtst-dev) # the X11 editor tests move the real pointer and press keys through XTEST
packages+=(openbox) # a real window manager: the X11 tests run under it, as on a user's desktop
packages+=(fluxbox) # a second window manager, which the tests of the plug-in's own windows run under too
# A third, Xfce's, which reads its settings through xfconfd on a session bus the tests start for it.
packages+=(xfwm4 xfconf dbus-daemon)
packages+=(zenity) # the file dialog program, whose real window the editor's file dialog tests look at
packages+=(clang-format) # the test command checks that the sources are formatted

# --list: print the package names, one a line, and install nothing (tools/check-system-packages.sh).
if [ "${1:-}" = "--list" ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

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
