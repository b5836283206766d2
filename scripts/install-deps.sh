#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Quillmoor needs.
# Idempotent: does nothing (and prints nothing) when all of them are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang
  libboost1.81-dev libssl-dev openssl
  libprotobuf-dev protobuf-compiler
  libsqlite3-dev libsqlitecpp-dev sqlite3
  libcurl4-openssl-dev nlohmann-json3-dev libpugixml-dev libexpat1-dev
  libicu-dev libvips-dev libavahi-client-dev libnotify-bin libbluray-dev
  libsmbclient-dev samba smbclient
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  gstreamer1.0-libav gstreamer1.0-tools gstreamer1.0-plugins-base-apps
  libgstrtspserver-1.0-dev
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
