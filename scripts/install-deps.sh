#!/usr/bin/env bash
# Installs the Debian packages the kiosk needs to build and run its tests, skipping those present.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format clang-tidy
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    qt6-webengine-dev qt6-webchannel-dev libzip-dev zlib1g-dev liblzma-dev dbus-daemon # dbus-daemon: the idle inhibitor's test
    libcups2-dev libcairo2-dev fonts-liberation
    clang libclang-rt-14-dev # the fuzz preset: clang with libFuzzer and the sanitizers
    cups-daemon poppler-utils zbar-tools # the printer tests: a private cupsd, pdftotext, zbarimg
    # the package test: lintian, and the kiosk session nested in Xvfb (cage starts Xwayland),
    # screenshots and touches; the package's own dependencies come with apt-get install
    lintian cage xwayland qt6-wayland xvfb grim xdotool adduser libpam-systemd python3
    libsystemd-dev # the journal and the service manager's notifications
    qemu-system-x86 mmdebstrap e2fsprogs # the virtual kiosk PC: a Debian guest booted for real
    libmosquitto-dev libssl-dev mosquitto zlib1g-dev openssl # the fleet link (zlib: checking
    # deployed movies; OpenSSL: why a broker certificate is refused);
    # the fleet tests start a private broker, with TLS certificates of their own
    chromium # the dashboard's tests: Debian's browser, driven headless
)
# npm installs the Flash emulator at build time; a Node.js from elsewhere may bring its own npm.
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
