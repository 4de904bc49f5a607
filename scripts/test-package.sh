#!/usr/bin/env bash
# Builds Porvik in Release, runs every test there, checks the desktop entry and the AppStream
# metainfo, builds the .deb, installs it, and starts the installed /usr/bin/porvik under Xvfb
# on the loopback device as a desktop user would: its settings land in ~/.config/porvik/ and a
# Send goes out and comes back. Run as root or with sudo (it installs the package).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh desktop-file-utils appstream dpkg-dev file xvfb xauth xdotool imagemagick \
  man-db

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

build=${PORVIK_RELEASE_BUILD:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORVIK_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"

desktop-file-validate data/*.desktop
appstreamcli validate --no-net data/*.metainfo.xml

rm -f "$build"/porvik_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/porvik_*.deb)
echo "Package: $deb"
dpkg-deb --field "$deb" Package Version Depends
# --reinstall: a package of the same version already installed (an earlier run's build) would
# otherwise stay, and everything below would test that older program.
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "./$deb"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/porvik | cmp - /usr/bin/porvik ||
  { echo "/usr/bin/porvik is not the program in $deb"; exit 1; }

# What a desktop finds: the programs, the menu entry, the icons, the metainfo, the man pages.
for f in /usr/bin/porvik /usr/bin/porvik-linktest \
  /usr/share/applications/invalid.porvik.Porvik.desktop \
  /usr/share/metainfo/invalid.porvik.Porvik.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/invalid.porvik.Porvik.svg \
  /usr/share/icons/hicolor/48x48/apps/invalid.porvik.Porvik.png \
  /usr/share/man/man1/porvik.1 /usr/share/man/man1/porvik-linktest.1; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
desktop-file-validate /usr/share/applications/invalid.porvik.Porvik.desktop
appstreamcli validate --no-net /usr/share/metainfo/invalid.porvik.Porvik.metainfo.xml
man -w porvik >/dev/null
porvik-linktest --device loop:// --frames 200 --echo --payload counting:16 >/dev/null

bash scripts/smoke-installed.sh "${PORVIK_SCREENSHOT:-$build/installed-porvik.png}"
