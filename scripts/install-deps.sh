#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Tessera
# need. Safe to run again: it does nothing when everything is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libpng-dev nlohmann-json3-dev libxml2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libdvdread-dev libudfread-dev dvdauthor ffmpeg mkvtoolnix
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-fra tesseract-ocr-deu
  genisoimage xorriso p7zip-full lsdvd
  xvfb xauth imagemagick xdotool fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
