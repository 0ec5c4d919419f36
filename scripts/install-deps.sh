#!/usr/bin/env bash
# Installs the Debian packages the agent, its tests and its tools need.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
    libmupdf-dev libfreetype-dev libharfbuzz-dev libjbig2dec0-dev libjpeg-dev
    libopenjp2-7-dev libgumbo-dev libmujs-dev
    libsqlite3-dev libssl-dev zlib1g-dev nlohmann-json3-dev libcpp-httplib-dev libwebp-dev
    libcups2-dev cups-daemon cups-client cups-filters mupdf-tools iproute2
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
    libglib2.0-dev zenity xvfb xdotool imagemagick dbus-daemon
    nodejs chromium python3-pil fonts-dejavu-core
    dpkg-dev lintian debootstrap systemd man-db curl util-linux
)
# Debian's npm; a nodejs from elsewhere that brings its own npm conflicts with it.
if ! command -v npm >/dev/null 2>&1; then
    packages+=(npm)
fi
if [ "$#" -gt 0 ]; then
    packages+=("$@")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
