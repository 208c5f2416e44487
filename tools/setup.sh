#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libboost-dev libpng-dev
  libsndfile1-dev libfftw3-dev
  libvorbis-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-liberation
  libdiscid-dev libmusicbrainz5-dev libcpp-httplib-dev libcurl4-openssl-dev
  libpugixml-dev python3
  libxkbcommon-dev xkb-data libx11-data
  libwpewebkit-1.1-dev libwpe-1.0-dev libwpebackend-fdo-1.0-dev libwayland-dev
  libegl1 libegl-mesa0 libgl1-mesa-dri libgles2
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
