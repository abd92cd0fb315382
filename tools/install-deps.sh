#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing the installer need (only the missing ones).
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    juce-modules-source libcurl4-openssl-dev libarchive-dev libicu-dev libssl-dev
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libcpp-httplib-dev libgtest-dev
    xvfb xauth x11-utils xdotool
    clang-format
    nginx openssl
)
[ "${1:-}" = "--bench" ] && packages+=(libarchive-tools unzip curl time aria2 iproute2 python3 gnuplot-nox)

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
