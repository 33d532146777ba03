#!/usr/bin/env bash
# Builds the Debian packages from a configured build folder and checks them as a user meets them:
# quorvel-cli (the command-line decoder, without Qt) and, when the build has the window, quorvel
# (which depends on quorvel-cli): the files each ships (and that neither ships a conf.ini), their
# dependencies, the menu entry and AppStream metadata through their validators, the icons and the
# manual page. As root it then installs them, checks that the installed programs work, removes
# the window's package (the command-line decoder stays and still works) and then the other.
#   scripts/package-test.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/package-test.sh BUILD_DIR}
app_id=org.quorvel.Quorvel
icon_sizes=(16 22 24 32 48 64 128 256)

fail() {
  echo "package-test: $*" >&2
  exit 1
}

work=$(mktemp -d)
installed=()
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then
    dpkg -r "${installed[@]}" > /dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The window program is expected wherever its sources exist and the build has the window on.
expect_window=no
if [ -f src/app/main.cpp ] && grep -Eiq '^QUORVEL_GUI:BOOL=(ON|1|TRUE|YES)$' "$build/CMakeCache.txt"; then
  expect_window=yes
fi

echo "== Debian packages"
cmake --build "$build"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package" > "$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
packages=(quorvel-cli)
[ "$expect_window" = yes ] && packages+=(quorvel)
debs=("$build"/package/*.deb)
[ ${#debs[@]} -eq ${#packages[@]} ] || fail "expected ${#packages[@]} .deb files in $build/package: ${debs[*]}"
deb_of() {
  local deb
  for deb in "${debs[@]}"; do
    if [ "$(dpkg-deb -f "$deb" Package)" = "$1" ]; then
      echo "$deb"
      return
    fi
  done
  fail "no package $1 among ${debs[*]}"
}
cli_deb=$(deb_of quorvel-cli)
echo "built ${debs[*]}"

# Contents: the command-line decoder, its manual page and licence in quorvel-cli; the window
# and what a desktop needs in quorvel. A package never ships what the other does.
expect_files() {
  local deb=$1 path listing
  shift
  listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  for path in "$@"; do
    grep -qxF "./usr/$path" <<< "$listing" || fail "$(basename "$deb") lacks /usr/$path"
  done
  if grep -qi 'conf\.ini$' <<< "$listing"; then
    fail "$(basename "$deb") must not install a conf.ini: $(grep -i 'conf\.ini$' <<< "$listing")"
  fi
}
expect_files "$cli_deb" bin/quorvel-decode share/man/man1/quorvel-decode.1.gz \
  share/doc/quorvel-cli/copyright
if dpkg-deb -c "$cli_deb" | grep -Eq '\./usr/(bin/quorvel$|share/applications/)'; then
  fail "quorvel-cli ships the window or its menu entry"
fi
if [ "$expect_window" = yes ]; then
  window_deb=$(deb_of quorvel)
  expected=(
    bin/quorvel
    share/doc/quorvel/copyright
    "share/applications/$app_id.desktop"
    "share/metainfo/$app_id.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$app_id.svg"
  )
  for size in "${icon_sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
  done
  expect_files "$window_deb" "${expected[@]}"
  if dpkg-deb -c "$window_deb" | grep -q '\./usr/bin/quorvel-decode$'; then
    fail "quorvel ships quorvel-decode, which belongs to quorvel-cli"
  fi
else
  echo "note: the window program is not part of this build; not checking its package, menu" \
    "entry, icons and AppStream metadata"
fi

# Dependencies: the libraries dpkg-shlibdeps finds, plus what the window loads or draws with.
# The command-line decoder needs no Qt: a station without a screen installs no toolkit.
depends_of() {
  sed 's/ *([^)]*)//g; s/, */\n/g' <<< "$(dpkg-deb -f "$1" Depends)"
}
expect_depends() {
  local deb=$1 names package
  shift
  names=$(depends_of "$deb")
  for package in "$@"; do
    grep -qxF "$package" <<< "$names" || fail "$(basename "$deb"): Depends lacks $package"
  done
}
echo "quorvel-cli Depends: $(dpkg-deb -f "$cli_deb" Depends)"
expect_depends "$cli_deb" libc6 libstdc++6 libsndfile1
if depends_of "$cli_deb" | grep -q '^libqt'; then
  fail "quorvel-cli depends on Qt: $(dpkg-deb -f "$cli_deb" Depends)"
fi
if [ "$expect_window" = yes ]; then
  echo "quorvel Depends: $(dpkg-deb -f "$window_deb" Depends)"
  expect_depends "$window_deb" quorvel-cli libqt6widgets6 libqt6charts6 libqt6svg6 fonts-liberation
fi

for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$work/root"
done
share=$work/root/usr/share
manual=$(gzip -dc "$share/man/man1/quorvel-decode.1.gz")
# Options as the page writes them, every hyphen escaped: --start-time is \-\-start\-time.
for option in $("$build/src/cli/quorvel-decode" --help | grep -o -- '--[a-z-]*' | sort -u); do
  grep -qF -- "${option//-/\\-}" <<< "$manual" || fail "the manual page does not describe $option"
done
echo "package contents, dependencies and manual page: ok"

# What the desktop reads: menu entry, metadata and icons. Hints and infos count too: a clean
# entry and clean metadata give none.
if [ "$expect_window" = yes ]; then
  if ! report=$(desktop-file-validate "$share/applications/$app_id.desktop" 2>&1) ||
    [ -n "$report" ]; then
    fail "desktop-file-validate: $report"
  fi
  if ! report=$(appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml" 2>&1) ||
    grep -q '^[EWI]:' <<< "$report"; then
    fail "appstreamcli validate: $report"
  fi
  version=$(dpkg-deb -f "$window_deb" Version)
  newest_release=$(grep -o '<release version="[^"]*"' "$share/metainfo/$app_id.metainfo.xml" |
    head -n 1 | cut -d '"' -f 2)
  [ "$newest_release" = "$version" ] ||
    fail "the newest release in the metainfo is '$newest_release', the package is $version"
  for size in "${icon_sizes[@]}"; do
    png=$share/icons/hicolor/${size}x${size}/apps/$app_id.png
    file -b "$png" | grep -q "^PNG image data, $size x $size," ||
      fail "${size}x${size} icon is $(file -b "$png")"
  done
  echo "menu entry, AppStream metadata and icons: ok"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "note: not root, so the packages are not installed and the installed programs not run"
  exit 0
fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q 'install ok installed'; then
    echo "note: $package is already installed on this machine; not replacing it to test the packages"
    exit 0
  fi
done

echo "== Installed packages"
installed=("${packages[@]}")
dpkg -i "${debs[@]}" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
check_decoder() {
  local last sample
  last=$(/usr/bin/quorvel-decode --csv samples/mother-pass.txt | tail -n 1)
  [ "$last" = "M6,12,16,Operation Mode,,2," ] || fail "installed quorvel-decode ends with '$last'"
  for sample in samples/*.txt; do
    cmp -s <(/usr/bin/quorvel-decode --json < "$sample") <("$build/src/cli/quorvel-decode" --json "$sample") ||
      fail "installed quorvel-decode decodes $sample differently from the build"
  done
  # The installed decoder reads recordings too: the libraries behind them came with the package.
  cmp -s <(/usr/bin/quorvel-decode --text samples/daughter-pass-audio.ogg) samples/daughter-pass-audio.txt ||
    fail "installed quorvel-decode does not recover samples/daughter-pass-audio.txt from its recording"
  [ "$(/usr/bin/quorvel-decode --version)" = "$("$build/src/cli/quorvel-decode" --version)" ] ||
    fail "installed quorvel-decode --version says '$(/usr/bin/quorvel-decode --version)'"
}
check_decoder
if [ "$expect_window" = yes ]; then
  if ldd /usr/bin/quorvel | grep -q 'not found'; then
    fail "installed quorvel lacks libraries: $(ldd /usr/bin/quorvel | grep 'not found')"
  fi
  # Answered without a window system.
  [ "$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/quorvel --version)" = "quorvel $(dpkg-deb -f "$window_deb" Version)" ] ||
    fail "installed quorvel --version says '$(/usr/bin/quorvel --version 2>&1)'"
  # The window keeps running until it is closed; timeout's 124 means it came up and stayed.
  status=0
  QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/quorvel > "$work/quorvel.log" 2>&1 || status=$?
  [ "$status" -eq 124 ] || { cat "$work/quorvel.log" >&2; fail "installed quorvel exited with $status"; }
  # Without the window the command-line decoder stays and works.
  dpkg -r quorvel > /dev/null
  installed=(quorvel-cli)
  [ ! -e /usr/bin/quorvel ] || fail "dpkg -r quorvel left /usr/bin/quorvel behind"
  check_decoder
fi
dpkg -r quorvel-cli > /dev/null
installed=()
[ ! -e /usr/bin/quorvel-decode ] || fail "dpkg -r left /usr/bin/quorvel-decode behind"
echo "installed, decoded the samples, removed: ok"
