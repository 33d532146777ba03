#!/usr/bin/env bash
# Builds the libraries quorvel-decode and its tests need, static, for 64-bit Windows, from
# Debian's source packages (verified by apt against the archive's signed indexes), with the
# mingw-w64 toolchain, into one folder: include/, lib/, lib/pkgconfig/, lib/cmake/.
#   scripts/windows/sysroot.sh SYSROOT
# Sources and build trees go to SYSROOT.work, removed once everything is installed; a run that
# stopped half way goes on from the last library it finished.
set -euo pipefail
[ $# -eq 1 ] || {
  echo "usage: scripts/windows/sysroot.sh SYSROOT" >&2
  exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
sysroot=$(realpath -m "$1")
work=$sysroot.work
triple=x86_64-w64-mingw32
build_triple=$(gcc -dumpmachine)
jobs=$(nproc)
mkdir -p "$sysroot/include" "$sysroot/lib/pkgconfig" "$work/src" "$work/done"

export PKG_CONFIG_LIBDIR=$sysroot/lib/pkgconfig
export CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-ar RANLIB=$triple-ranlib
export CFLAGS="-O2" CXXFLAGS="-O2"

# A private apt state with the system's archives as source archives: the system's own
# configuration stays as it is, and no root is needed.
apt_dir=$work/apt
apt=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -q)
source_packages=(fftw3 liquid-dsp libogg libvorbis flac opus mpg123 lame libsndfile)

fetch_sources() {
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  # Every binary archive the system uses, also as a source archive, with its keys.
  local deb_to_src='s/^[[:space:]]*deb[[:space:]]/deb-src /p'
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$list" ]; then sed -n "$deb_to_src" "$list" >>"$apt_dir/sources.list"; fi
  done
  for sources in /etc/apt/sources.list.d/*.sources; do
    if [ -f "$sources" ]; then
      sed 's/^Types:.*$/Types: deb-src/' "$sources" >"$apt_dir/parts/${sources##*/}"
    fi
  done
  apt-get "${apt[@]}" update
  # A mirror may lack an upstream signature file (*.asc) that a package's .dsc lists; every
  # file that did arrive has been checked against the archive's signed index.
  (cd "$work/src" && apt-get "${apt[@]}" source --download-only "${source_packages[@]}") ||
    echo "apt-get source reported a failure; checking what arrived"
  for package in "${source_packages[@]}"; do
    local dsc
    dsc=$(ls "$work/src/${package}_"*.dsc)
    local missing=()
    local listed='/^Checksums-Sha256:/ {on = 1; next} /^[^ ]/ {on = 0} on {print $3}'
    for file in $(awk "$listed" "$dsc"); do
      [ -f "$work/src/$file" ] || missing+=("$file")
    done
    for file in "${missing[@]}"; do
      if [[ $file != *.asc ]]; then
        echo "$package: $file did not arrive" >&2
        exit 1
      fi
      echo "$package: the mirror has no $file; unpacking the checked files without it"
      sed -i "/ ${file//./\\.}\$/d" "$dsc"
    done
    # dpkg-source checks the files against the .dsc again; the .dsc's own signature, which it
    # cannot check without Debian's keyring, apt has checked through the index.
    (cd "$work/src" && dpkg-source -q -x "$dsc" "$package")
  done
}

# Runs a library's build once: a later run skips what is done.
step() {
  local name=$1
  shift
  [ -f "$work/done/$name" ] && return
  echo "== $name"
  local started=$SECONDS
  "$@"
  touch "$work/done/$name"
  echo "== $name built in $((SECONDS - started)) s"
}

# A library built with CMake, from a folder of $work/src or an absolute path.
cmake_library() {
  local source
  source=$(cd "$work/src" && realpath "$1")
  shift
  local build=$work/build/${source##*/}
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" -DQUORVEL_WINDOWS_SYSROOT="$sysroot" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sysroot" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  cmake --build "$build" -j "$jobs"
  cmake --install "$build"
}

configure_library() {
  local source=$1
  shift
  (cd "$work/src/$source" &&
    ./configure --build="$build_triple" --host=$triple --prefix="$sysroot" \
      --enable-static --disable-shared "$@" &&
    make -j "$jobs" &&
    make install)
}

# Checks whose libraries and header a Windows system does not have (the C and maths libraries
# are part of the C runtime there, and resource limits are not needed by the library itself).
liquid_dsp() (
  cd "$work/src/liquid-dsp"
  sed -i -e '/AC_CHECK_LIB(\[c\]/d' -e '/AC_CHECK_LIB(\[m\]/d' -e 's| sys/resource.h||' configure.ac
  ./bootstrap.sh
  # Portable C instead of the SIMD code, as Debian builds it: the results stay the same on
  # every processor.
  ./configure --build="$build_triple" --host=$triple --prefix="$sysroot" --enable-simdoverride
  make -j "$jobs" libliquid.a
  mkdir -p "$sysroot/include/liquid"
  cp include/liquid.h "$sysroot/include/liquid/"
  cp libliquid.a "$sysroot/lib/"
)

step sources fetch_sources
# No stack protector and no fortified string functions: mingw-w64's runtime has neither
# __stack_chk_fail nor __memcpy_chk of its own.
step libogg cmake_library libogg -DINSTALL_DOCS=OFF
step libvorbis cmake_library libvorbis
step flac cmake_library flac -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
# Opus's release tarball lacks a file its CMake build includes.
step opus configure_library opus --disable-stack-protector CFLAGS="$CFLAGS -D_FORTIFY_SOURCE=0" \
  --disable-doc --disable-extra-programs
step mpg123 configure_library mpg123 --disable-modules --with-audio=dummy \
  --with-default-audio=dummy --disable-network
step lame configure_library lame --disable-frontend --disable-decoder --disable-gtktest \
  --disable-analyzer-hooks
# A static FLAC's header must not declare its functions as imported from a DLL.
step libsndfile cmake_library libsndfile -DCMAKE_C_FLAGS=-DFLAC__NO_DLL -DBUILD_PROGRAMS=OFF \
  -DBUILD_EXAMPLES=OFF -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
  -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON
# Single precision with SSE2 only: GCC cannot align the stack for AVX registers on Windows.
# FFTW keeps its own aligned allocations, as Windows has no posix_memalign.
step fftw3 configure_library fftw3 --enable-float --enable-sse2 --with-our-malloc \
  --disable-fortran --disable-doc
step liquid-dsp liquid_dsp
# GoogleTest from Debian's own source copy; Windows threads, not the posix layer.
step googletest cmake_library /usr/src/googletest -DBUILD_GMOCK=OFF \
  -Dgtest_disable_pthreads=ON

# What a program linking these libraries must carry along: their copyright notices and
# licences, and the source packages they were built from.
licences() {
  local folder=$sysroot/share/licences
  mkdir -p "$folder"
  : >"$folder/sources.txt"
  for package in "${source_packages[@]}"; do
    cp "$work/src/$package/debian/copyright" "$folder/$package.txt"
    (cd "$work/src" && ls "${package}_"*.dsc) | sed 's/\.dsc$//; s/_/ /' >>"$folder/sources.txt"
  done
}
step licences licences

rm -rf "$work"
echo "Windows libraries built in $sysroot ($(du -sh "$sysroot" | cut -f1))"
