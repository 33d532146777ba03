#!/usr/bin/env bash
# Cross-builds the command-line decoder for 64-bit Windows with mingw-w64 and tests it under wine:
# - the libraries, from Debian's source packages, built static into build/windows-sysroot once
#   (again only when it is missing or its recipe has changed);
# - quorvel-decode.exe and the toolkit-free tests, the tests run under wine;
# - the samples in every output format, as files and on standard input, recordings in every
#   format, failures, and file names in several scripts: decoded by the Windows and the Linux
#   build, whose output, messages and exit status must be the same, byte for byte;
# - build/windows/quorvel-decode.exe and build/windows/quorvel-decode-windows.zip (the program,
#   its manual, a short README, the samples and the libraries' licences).
#   --clean   start from an empty build/windows (the libraries are kept)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows
sysroot=$root/build/windows-sysroot
case "${1:-}" in
"") ;;
--clean) rm -rf "$out" ;;
*)
  echo "usage: scripts/windows.sh [--clean]" >&2
  exit 2
  ;;
esac
scripts/deps.sh --windows

jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$out"
took() { echo "   ($((SECONDS - $1)) s)"; }

echo "== Windows libraries from Debian's source packages"
step=$SECONDS
recipe=$(cat scripts/windows/sysroot.sh scripts/windows/toolchain.cmake | sha256sum | cut -d' ' -f1)
if [ "$(cat "$sysroot/recipe" 2>/dev/null)" != "$recipe" ]; then
  # A build cut short goes on where it stopped, unless the recipe has changed since.
  if [ "$(cat "$sysroot.work/recipe" 2>/dev/null)" != "$recipe" ]; then
    rm -rf "$sysroot" "$sysroot.work"
    mkdir -p "$sysroot.work"
    echo "$recipe" >"$sysroot.work/recipe"
  fi
  echo "   building them (about 14 minutes on 2 cores); log: $out/sysroot.log"
  if ! scripts/windows/sysroot.sh "$sysroot" >"$out/sysroot.log" 2>&1; then
    tail -n 40 "$out/sysroot.log"
    echo "The Windows libraries could not be built; the whole log is $out/sysroot.log" >&2
    exit 1
  fi
  echo "$recipe" >"$sysroot/recipe"
else
  echo "   already built"
fi
took $step

# A wine of the build's own, quiet, without the .NET and HTML runtimes it would offer to
# install; one wine server for the whole run. Arguments and file names are UTF-8 on this side.
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
wineserver --persistent
trap 'wineserver --kill 2>/dev/null || true' EXIT
# Wine's own services start with the first program and live as long as the server: started
# here without output, they keep no test's output open (ctest would wait for it to close).
wineboot --init >/dev/null 2>&1

echo "== quorvel-decode.exe and the toolkit-free tests, cross-built"
step=$SECONDS
# Both builds as scripts/test.sh builds for Linux; the package gets the program stripped.
cmake -S . -B "$out/cross" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/toolchain.cmake" \
  -DQUORVEL_WINDOWS_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_GUI=OFF \
  -DQUORVEL_BENCH=OFF -DQUORVEL_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$out/cross" -j "$jobs"
x86_64-w64-mingw32-strip -o "$out/quorvel-decode.exe" "$out/cross/src/cli/quorvel-decode.exe"
# Nothing but the system's own DLLs: the program runs wherever it is unpacked.
imports=$(x86_64-w64-mingw32-objdump -p "$out/quorvel-decode.exe" | sed -n 's/^\s*DLL Name: //p')
echo "   imports $(echo $imports)"
if echo "$imports" | grep -viqE '^(kernel32|msvcrt|shell32|shlwapi|advapi32)\.dll$'; then
  echo "quorvel-decode.exe needs a DLL that Windows does not have" >&2
  exit 1
fi
took $step

echo "== The tests under wine"
step=$SECONDS
# A test whose program wine failed to start, now and then on a busy machine (it then writes
# nothing at all), gets a second run.
ctest --test-dir "$out/cross" --output-on-failure -j "$jobs" --repeat until-pass:2
took $step

echo "== The Linux build to compare with"
step=$SECONDS
cmake -S . -B "$out/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_GUI=OFF \
  -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$out/linux" -j "$jobs" --target quorvel-decode quorvel-cwgen
took $step

echo "== Both builds on the same inputs, byte for byte"
step=$SECONDS
linux=$out/linux/src/cli/quorvel-decode
exe=$out/quorvel-decode.exe
# Paths relative to the top of the project, so that both builds are given the same names.
work=build/windows/compare
rm -rf "$work"
mkdir -p "$work/names"
cases=0
differences=0
linux_command=("$linux")
windows_command=(wine "$exe")

# same NAME INPUT ARGUMENT...: both builds, with INPUT as standard input, must write the same
# output and messages and end with the same status.
same() {
  local name=$1 input=$2
  shift 2
  local linux_status=0 windows_status=0
  "${linux_command[@]}" "$@" <"$input" >"$work/$name.linux.out" 2>"$work/$name.linux.err" ||
    linux_status=$?
  "${windows_command[@]}" "$@" <"$input" >"$work/$name.windows.out" \
    2>"$work/$name.windows.err" || windows_status=$?
  cases=$((cases + 1))
  if [ "$linux_status" != "$windows_status" ] ||
    ! cmp -s "$work/$name.linux.out" "$work/$name.windows.out" ||
    ! cmp -s "$work/$name.linux.err" "$work/$name.windows.err"; then
    differences=$((differences + 1))
    echo "DIFFERENT: quorvel-decode $* < $input (exit status $linux_status on Linux," \
      "$windows_status on Windows)"
    diff <(cat "$work/$name.linux.out" "$work/$name.linux.err") \
      <(cat "$work/$name.windows.out" "$work/$name.windows.err") | head -n 10 | cat -A
  fi
}

# The sample's text as a recording in every format the decoder reads.
for format in wav flac ogg opus mp3; do
  "$out/linux/tools/quorvel-cwgen" --rate 8000 --wpm 20 --tone 750 --snr 0 --seed 12 \
    samples/daughter-pass-audio.txt "$work/pass.$format"
done
# A log with bytes that are not UTF-8, a recording cut off mid-pass, and the WAV's samples as
# raw audio (behind its 44-byte header).
printf 'JJ2YPM\r\nS1 80 4\xff 64 20\r\nS2 BC \xe2\x82 85 AA\r\n' >"$work/not-utf8.txt"
head -c "$(($(stat -c %s "$work/pass.wav") * 2 / 3))" "$work/pass.wav" >"$work/cut.wav"
[ "$(head -c 40 "$work/pass.wav" | tail -c 4)" = data ] || {
  echo "unexpected WAV header in $work/pass.wav" >&2
  exit 1
}
tail -c +45 "$work/pass.wav" >"$work/pass.raw"
# Audio on standard input or raw is timed by the clock unless its start is given: given, its
# lines' times stay the same from one run to the next.
start=(--start-time 2026-12-13T10:22:05Z)

for format in report --csv --json --check --text; do
  options=()
  [ "$format" != report ] && options=("$format")
  for log in samples/*.txt "$work/not-utf8.txt"; do
    same "${format#--}-${log##*/}" /dev/null "${options[@]}" "$log"
  done
  same "${format#--}-log-stdin" samples/noisy-copy.txt "${options[@]}"
  for recording in samples/daughter-pass-audio.ogg "$work"/pass.* "$work/cut.wav"; do
    same "${format#--}-${recording##*/}" /dev/null "${options[@]}" "$recording"
  done
  same "${format#--}-ogg-stdin" samples/daughter-pass-audio.ogg "${options[@]}" "${start[@]}" -
  same "${format#--}-raw" /dev/null --raw 8000 "${options[@]}" "${start[@]}" "$work/pass.raw"
  same "${format#--}-raw-stdin" "$work/pass.raw" --raw 8000 "${options[@]}" "${start[@]}"
done
# Recordings piped in every format, decoded as they arrive where the format allows; a WAV from a
# program writing to a pipe, which cannot know its sizes when it writes the header.
{
  head -c 4 "$work/pass.wav"
  printf '\377\377\377\377'
  head -c 40 "$work/pass.wav" | tail -c 32
  printf '\377\377\377\377'
  tail -c +45 "$work/pass.wav"
} >"$work/pipe.wav"
for recording in "$work"/pass.{wav,flac,ogg,opus,mp3} "$work/pipe.wav"; do
  same "piped-${recording##*/}" "$recording" --text "${start[@]}"
done
same folder /dev/null samples
same raw-folder /dev/null --raw 8000 samples
same missing /dev/null samples/missing.txt
same unknown-option /dev/null --yaml samples/mother-pass.txt
same help /dev/null --help
same version /dev/null --version

# File names in several scripts: a log, a recording, and a missing file's message.
names=(pass Überflug-café пролёт 衛星の通過 🛰-pass)
for i in "${!names[@]}"; do
  name=$work/names/${names[$i]}
  cp samples/daughter-pass.txt "$name.txt"
  cp samples/daughter-pass-audio.ogg "$name.ogg"
  same "name-$i-log" /dev/null --json "$name.txt"
  same "name-$i-recording" /dev/null --text "$name.ogg"
  same "name-$i-missing" /dev/null "$name-2.txt"
done
# A recording on standard input is kept in a temporary file: here in a folder named in two
# scripts. Wine takes the folder from its own settings unless the program's parent sets it.
temporary="$work/names/${names[2]} ${names[3]}"
mkdir -p "$temporary"
linux_command=(env TMPDIR="$temporary" "$linux")
windows_command=(env --chdir="$out" wine cmd /c
  "set TMP=$(winepath -w "$temporary")&& set TEMP=$(winepath -w "$temporary")&& ${exe##*/}")
same temporary-folder samples/daughter-pass-audio.ogg --text "${start[@]}" -
echo "   $cases cases, $differences different"
took $step
[ "$differences" -eq 0 ] || exit 1

echo "== The Windows package"
package=$out/package/quorvel-decode
rm -rf "$out/package" "$out/quorvel-decode-windows.zip"
mkdir -p "$package/samples" "$package/licences"
cp "$exe" "$package/"
# The samples stay as they are (logs read with any line ends); text to read gets CR LF for
# Notepad.
cp samples/* "$package/samples/"
crlf() { sed 's/\r*$/\r/'; }
groff -man -rHY=0 -Tutf8 -P-cbou "$out/linux/packaging/quorvel-decode.1" |
  crlf >"$package/quorvel-decode.txt"
crlf <scripts/windows/README.txt >"$package/README.txt"
crlf <LICENSE >"$package/LICENSE.txt"
for licence in "$sysroot"/share/licences/* /usr/share/common-licenses/{GPL-2,LGPL-2,LGPL-2.1}; do
  name=${licence##*/}
  crlf <"$licence" >"$package/licences/${name%.txt}.txt"
done
(cd "$out/package" && cmake -E tar cf "$out/quorvel-decode-windows.zip" --format=zip quorvel-decode)
echo "   $out/quorvel-decode-windows.zip ($(du -k "$out/quorvel-decode-windows.zip" | cut -f1) KiB)"

echo "All Windows checks passed ($((SECONDS / 60)) min $((SECONDS % 60)) s)."
