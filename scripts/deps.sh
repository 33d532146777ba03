#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Quorvel need. As root it
# runs apt-get; otherwise it prints the exact command and fails, so nothing half-works.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-charts-dev qt6-svg-dev libgl-dev
  # the Morse decoder: recordings, spectrum, filters
  libsndfile1-dev libfftw3-dev libliquid-dev
  # tests, benchmarks and fuzzing
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # independent Morse generator and decoder the Morse tests and benchmark compare with
  ebook2cw multimon-ng
  # the program's fonts and the real-window test
  fonts-liberation fonts-dejavu-core xvfb xauth xdotool x11-utils imagemagick python3 libx11-6
  # reading the window over the accessibility bus, as a screen reader does
  dbus-daemon at-spi2-core python3-pyatspi
  # icons, manual page and the Debian package, and the checks of what it installs
  librsvg2-bin gzip dpkg-dev file desktop-file-utils appstream
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
