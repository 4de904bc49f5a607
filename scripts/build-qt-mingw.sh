#!/usr/bin/env bash
# Builds Qt 6 for 64-bit Windows with mingw-w64 from Debian's own qt6-base source (the same
# version as the machine's Qt, whose tools serve as the host tools), into a cache folder outside
# the clone, and prints that folder. A cache that is there and complete is reused at once.
#
# Only what Porvik uses is built: Core, Gui, Widgets, Test, the windows and offscreen platform
# plugins and the styles; no SQL, network, D-Bus, OpenGL, printing, XML or concurrent. The DLLs
# and plugins carry the mingw runtime linked in (-static: Qt's own static_runtime switch is for
# a static Qt only), so they need no libstdc++, libgcc or winpthread DLL beside them.
#
# Time on a 2-core machine: not yet measured whole on a quiet one. On one shared with other
# builds, Core and Gui (the first 642 of about 1,120 steps) took about 2.5 hours; a trial on a
# quieter machine took about 70 minutes for all of it. An interrupted build goes on where it
# stopped at the next run; a complete cache makes later runs take seconds.
#
#   bash scripts/build-qt-mingw.sh            # prints the install prefix
#   PORVIK_QT_MINGW_CACHE=/some/dir bash scripts/build-qt-mingw.sh
#   bash scripts/build-qt-mingw.sh --cached   # the prefix if built already, else exit 1
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v dpkg-source >/dev/null || need+=(dpkg-dev)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
[ -n "$qt_version" ] || need+=(qt6-base-dev)
command -v xz >/dev/null || need+=(xz-utils)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q >&2
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${need[@]}" >&2
  qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
fi
upstream=${qt_version%%+*}             # 6.4.2+dfsg-10 -> 6.4.2
upstream=${upstream#*:}
gcc_version=$(x86_64-w64-mingw32-g++-posix -dumpversion)

cache_root=${PORVIK_QT_MINGW_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/porvik}
prefix=$cache_root/qt-$upstream-mingw-w64-gcc$gcc_version-posix
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
# --cached: only say whether the cache is there; build nothing.
[ "${1:-}" != --cached ] || exit 1

work=$cache_root/qt-$upstream-mingw-work
mkdir -p "$work"
start=$(date +%s)

# The source, from a deb-src entry made from the machine's own Debian sources.
src=$work/qtbase-src
if [ ! -f "$src/CMakeLists.txt" ]; then
  if ! (cd "$work" && apt-get source --download-only "qt6-base=$qt_version" >/dev/null 2>&1); then
    list=/etc/apt/sources.list.d/porvik-deb-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        "${sudo_cmd[@]}" tee "$list" >/dev/null
    else
      grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        "${sudo_cmd[@]}" tee "${list%.sources}.list" >/dev/null
    fi
    "${sudo_cmd[@]}" apt-get update -q >&2
    (cd "$work" && apt-get source --download-only "qt6-base=$qt_version" >&2)
  fi
  rm -rf "$src"
  # Debian's patches are applied (security fixes among them).
  (cd "$work" && dpkg-source --no-check -x qt6-base_*.dsc qtbase-src >&2)
fi

# Our cross toolchain; DLLs and plugins link the runtime in as the programs do.
build=$work/build
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DCMAKE_SHARED_LINKER_FLAGS=-static -DCMAKE_MODULE_LINKER_FLAGS=-static \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
  -DFEATURE_tabletevent=OFF >&2
# The Windows platform plugin's window code first: the one file that a wrong OpenGL switch
# breaks, so a bad configuration shows before Widgets and the rest are built.
ninja -C "$build" -j "$(nproc)" \
  src/plugins/platforms/windows/CMakeFiles/QWindowsIntegrationPlugin.dir/qwindowswindow.cpp.obj >&2
ninja -C "$build" -j "$(nproc)" >&2
ninja -C "$build" install >&2
touch "$prefix/.complete"
echo "Qt for mingw-w64 built in $(( $(date +%s) - start )) s" >&2
rm -rf "$build"
echo "$prefix"
