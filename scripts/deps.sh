#!/usr/bin/env bash
# Installs the Debian 12 packages Quorvel needs. As root it runs apt-get; otherwise it prints the
# exact command and fails, so nothing half-works.
#   scripts/deps.sh           what building and running the program needs
#   scripts/deps.sh --tests   that, plus what the tests, sanitizers, fuzzing, benchmarks,
#                             accessibility checks and the package check need
#   scripts/deps.sh --windows what building, plus cross-building quorvel-decode for Windows and
#                             testing it under wine (scripts/windows.sh), need
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # Qt: Charts' CMake package needs Qt's OpenGL one, which apt only recommends
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev libgl-dev
  # listening to the sound card
  qt6-multimedia-dev
  # the window icon and the fonts the window substitutes for its layout's
  libqt6svg6 fonts-liberation
  # the menu icons rendered at build time, and the manual page
  librsvg2-bin gzip
  # the Morse decoder: recordings, spectrum, filters
  libsndfile1-dev libfftw3-dev libliquid-dev
)
test_packages=(
  # the accessibility widget tests read Qt's private platform header
  qt6-base-private-dev
  # tests, benchmarks, fuzzing and the sanitizers
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # llvm-symbolizer: the sanitizers' reports name functions, and print no warnings of their own
  llvm
  # independent Morse generator and decoder the Morse tests and benchmark compare with
  ebook2cw multimon-ng
  # the real program in a private X server, driven from outside
  fonts-dejavu-core xvfb xauth xdotool x11-utils imagemagick python3 libx11-6
  # a private sound server the listening test plays a beacon into and records from
  pulseaudio pulseaudio-utils
  # reading the window over the accessibility bus, as a screen reader does
  dbus-daemon at-spi2-core python3-pyatspi
  # the Debian package and the checks of what it installs
  dpkg-dev file desktop-file-utils appstream
)

windows_packages=(
  # the mingw-w64 cross compiler (posix threads, for std::thread) and its pkg-config
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  # running the Windows build and its tests
  wine wine64
  # the libraries' source packages, unpacked and built (liquid-dsp's configure is regenerated)
  dpkg-dev xz-utils bzip2 make autoconf automake googletest
  # the manual as text
  groff-base
)

case "${1:-}" in
"") ;;
--tests) packages+=("${test_packages[@]}") ;;
--windows) packages+=("${windows_packages[@]}") ;;
*)
  echo "usage: scripts/deps.sh [--tests | --windows]" >&2
  exit 2
  ;;
esac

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
  echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
