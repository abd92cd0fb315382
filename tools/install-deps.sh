#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing the installer need (only the missing ones).
# --bench adds what the benchmarks compare with; --clang adds clang 14 and libc++, the compiler and standard
# library closest to a Mac's, for CI's compile-only build.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    juce-modules-source libcurl4-openssl-dev libarchive-dev libicu-dev libssl-dev
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxss1
    libcpp-httplib-dev libgtest-dev
    xvfb xauth x11-utils xdotool
    rclone
    clang-format
    nginx openssl
)
for option in "$@"; do
    case $option in
        --bench) packages+=(libarchive-tools unzip curl time aria2 iproute2 python3 gnuplot-nox) ;;
        --clang) packages+=(clang-14 libc++-14-dev libc++abi-14-dev) ;;
        *)
            echo "install-deps: unknown option $option (--bench, --clang)" >&2
            exit 2
            ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
