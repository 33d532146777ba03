#!/usr/bin/env bash
# Builds the Debian package from a configured build folder and checks it as a user meets it: the
# files it ships (and that it ships no conf.ini), its dependencies, the menu entry and AppStream
# metadata through their validators, the icons and the manual page. As root it then installs the
# package, checks that the installed programs work, and removes the package again.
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
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    dpkg -r quorvel > /dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The window program is expected wherever its sources exist and the build has the window on.
expect_window=no
if [ -f src/app/main.cpp ] && grep -Eiq '^QUORVEL_GUI:BOOL=(ON|1|TRUE|YES)$' "$build/CMakeCache.txt"; then
  expect_window=yes
fi

echo "== Debian package"
cmake --build "$build"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package" > "$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$build"/package/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one .deb in $build/package"
fi
deb=${debs[0]}
echo "built $deb"

# Contents.
listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
expected=(bin/quorvel-decode share/man/man1/quorvel-decode.1.gz share/doc/quorvel/copyright)
if [ "$expect_window" = yes ]; then
  expected+=(
    bin/quorvel
    "share/applications/$app_id.desktop"
    "share/metainfo/$app_id.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$app_id.svg"
  )
  for size in "${icon_sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
  done
else
  echo "note: the window program is not part of this build; not checking bin/quorvel, its menu" \
    "entry, icons and AppStream metadata"
fi
for path in "${expected[@]}"; do
  grep -qxF "./usr/$path" <<< "$listing" || fail "the package lacks /usr/$path"
done
if ! grep -qxF ./usr/bin/quorvel <<< "$listing" && grep -q '^\./usr/share/applications/' <<< "$listing"; then
  fail "the package has a menu entry but no window program for it to start"
fi
if grep -qi 'conf\.ini$' <<< "$listing"; then
  fail "the package must not install a conf.ini: $(grep -i 'conf\.ini$' <<< "$listing")"
fi

# Dependencies: the libraries dpkg-shlibdeps finds, plus what the window loads or draws with.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
required=(libc6 libstdc++6)
if [ "$expect_window" = yes ]; then
  required+=(libqt6widgets6 libqt6charts6 libqt6svg6 fonts-liberation)
fi
depends_names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<< "$depends")
for package in "${required[@]}"; do
  grep -qxF "$package" <<< "$depends_names" || fail "Depends lacks $package"
done

dpkg-deb -x "$deb" "$work/root"
share=$work/root/usr/share
manual=$(gzip -dc "$share/man/man1/quorvel-decode.1.gz")
for option in $("$build/src/cli/quorvel-decode" --help | grep -o -- '--[a-z]*' | sort -u); do
  grep -qF -- "\\-\\-${option#--}" <<< "$manual" || fail "the manual page does not describe $option"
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
  version=$(dpkg-deb -f "$deb" Version)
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
  echo "note: not root, so the package is not installed and the installed programs not run"
  exit 0
fi
if dpkg-query -W -f='${Status}' quorvel 2> /dev/null | grep -q 'install ok installed'; then
  echo "note: quorvel is already installed on this machine; not replacing it to test the package"
  exit 0
fi

echo "== Installed package"
installed=yes
dpkg -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
last=$(/usr/bin/quorvel-decode --csv samples/mother-pass.txt | tail -n 1)
[ "$last" = "M6,12,16,Operation Mode,,2," ] || fail "installed quorvel-decode ends with '$last'"
for sample in samples/*.txt; do
  cmp -s <(/usr/bin/quorvel-decode --json < "$sample") <("$build/src/cli/quorvel-decode" --json "$sample") ||
    fail "installed quorvel-decode decodes $sample differently from the build"
done
# The installed decoder reads recordings too: the libraries behind them came with the package.
cmp -s <(/usr/bin/quorvel-decode --text samples/daughter-pass-audio.ogg) samples/daughter-pass-audio.txt ||
  fail "installed quorvel-decode does not recover samples/daughter-pass-audio.txt from its recording"
if [ "$expect_window" = yes ]; then
  if ldd /usr/bin/quorvel | grep -q 'not found'; then
    fail "installed quorvel lacks libraries: $(ldd /usr/bin/quorvel | grep 'not found')"
  fi
  # The window keeps running until it is closed; timeout's 124 means it came up and stayed.
  status=0
  QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/quorvel > "$work/quorvel.log" 2>&1 || status=$?
  [ "$status" -eq 124 ] || { cat "$work/quorvel.log" >&2; fail "installed quorvel exited with $status"; }
fi
dpkg -r quorvel > /dev/null
installed=no
[ ! -e /usr/bin/quorvel-decode ] || fail "dpkg -r left /usr/bin/quorvel-decode behind"
echo "installed, decoded the samples, removed: ok"
