#!/usr/bin/env bash
# Every absolute system path written in tests/ and tools/ (a plug-in the hosting tests copy, a
# SoundFont, a program they run) must come from a Debian package that tools/setup-deps.sh installs,
# or the tests pass only on machines where someone installed it by hand. Each path is resolved with
# dpkg -S; packages Debian marks essential are on every machine. Paths the tests only use as text
# (never read) are listed in tools/system-paths-not-read.txt with the reason.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mapfile -t named < <(bash tools/setup-deps.sh --list)
declare -A isNamed=()
for p in "${named[@]}"; do
    isNamed[$p]=1
done

declare -A notRead=()
while read -r path _; do
    [[ -z "$path" || "$path" == \#* ]] && continue
    notRead[$path]=1
done < tools/system-paths-not-read.txt

# A path starts after a quote, a shebang, a blank or the line's start, and names a system folder.
mapfile -t paths < <(grep -rhoE --exclude-dir=data --exclude='*.kv1' --exclude='*.png' --exclude='*.wav' \
        "(^|[\"'!= (])/(usr|bin|sbin|lib|lib64|etc|opt|var)/[A-Za-z0-9_.+/-]*[A-Za-z0-9_+]" tests tools |
    sed -E "s/^[\"'!= (]//" | sort -u)

# Which package owns each path, asked once for all of them (every dpkg-query -S reads the whole file
# database). Each path is also asked on the other side of the merged /usr: Debian registers libraries
# under lib/ where a program may name them under usr/lib/, and the reverse.
candidates=()
for path in "${paths[@]}"; do
    candidates+=("$path" "${path#/usr}" "/usr$path")
done
declare -A ownerOf=()
while IFS= read -r line; do
    [[ "$line" == diversion* || "$line" != *": /"* ]] && continue
    ownerOf[${line#*: }]=${line%%: *}
done < <(dpkg-query -S "${candidates[@]}" 2>/dev/null || true)

owner() {
    local candidate
    for candidate in "$1" "${1#/usr}" "/usr$1"; do
        if [[ -n "${ownerOf[$candidate]:-}" ]]; then
            echo "${ownerOf[$candidate]}"
            return 0
        fi
    done
    return 1
}

failures=0
checked=0
for path in "${paths[@]}"; do
    [[ -n "${notRead[$path]:-}" ]] && continue
    checked=$((checked + 1))
    if ! packages=$(owner "$path"); then
        echo "FAIL $path: no installed Debian package owns it (add its package to tools/setup-deps.sh," \
             "or list the path in tools/system-paths-not-read.txt when the tests never read it)"
        failures=$((failures + 1))
        continue
    fi
    ok=0
    IFS=', ' read -r -a owners <<< "$packages"
    for package in "${owners[@]}"; do
        package=${package%%:*} # zlib1g:amd64
        [ -z "$package" ] && continue
        if [[ -n "${isNamed[$package]:-}" ]] ||
            [ "$(dpkg-query -W -f='${Essential}' "$package" 2>/dev/null)" = yes ]; then
            ok=1
        fi
    done
    if ((ok == 0)); then
        echo "FAIL $path: package ${owners[*]} is not installed by tools/setup-deps.sh"
        failures=$((failures + 1))
    fi
done

if ((failures)); then
    echo "check-system-packages: $failures of $checked system paths come from packages the set-up step does not install"
    exit 1
fi
echo "check-system-packages: all $checked system paths come from packages the set-up step installs"
