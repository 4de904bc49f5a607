#!/usr/bin/env bash
# Makes the Windows zip from a cross-build with the window: Porvik\ holding porvik.exe,
# porvik-linktest.exe, the Qt DLLs and the plugins porvik.exe loads (the windows platform and
# the styles; it reads no image files), the licences that go with Qt's DLLs, and
# README-windows.txt. The mingw runtime is linked into the programs and into Qt's DLLs, which
# is checked here: nothing may need a DLL that Windows itself does not have, nor one the zip
# lacks. The smoke run (scripts/smoke-windows.sh) then starts the program from the unpacked zip.
#
#   bash scripts/package-windows.sh BUILD_DIR QT_PREFIX OUT.zip
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
qt=$2
zip=$(realpath -m "$3")
qtsrc=${PORVIK_QT_MINGW_SOURCE:-$(dirname "$qt")/qt-$(basename "$qt" | cut -d- -f2)-mingw-work/qtbase-src}

stage=$(mktemp -d /tmp/porvik-zip.XXXXXX)
trap 'rm -rf "$stage"' EXIT
root=$stage/Porvik
mkdir -p "$root/platforms" "$root/styles" "$root/licenses"
cp "$build/src/app/porvik.exe" "$build/src/cli/porvik-linktest.exe" "$root/"
x86_64-w64-mingw32-strip "$root"/*.exe
cp "$qt"/bin/Qt6Core.dll "$qt"/bin/Qt6Gui.dll "$qt"/bin/Qt6Widgets.dll "$root/"
cp "$qt"/plugins/platforms/qwindows.dll "$root/platforms/"
cp "$qt"/plugins/styles/*.dll "$root/styles/"
# Qt's DLLs come with their symbols; a user needs none of them.
x86_64-w64-mingw32-strip --strip-unneeded "$root"/*.dll "$root"/*/*.dll
cp docs/README-windows.txt "$root/"
# Qt under the LGPL 3, which builds on the GPL 3, and the notices of the third-party code built
# into its DLLs.
cp "$qtsrc/LICENSES/LGPL-3.0-only.txt" "$qtsrc/LICENSES/GPL-3.0-only.txt" "$root/licenses/"
for part in double-conversion harfbuzz-ng libpng md4c pcre2 zlib freetype; do
  for notice in "$qtsrc/src/3rdparty/$part"/{LICENSE,COPYING,LICENCE,LICENSE.txt,COPYING.txt}*; do
    [ -f "$notice" ] && cp "$notice" "$root/licenses/$part-$(basename "$notice")"
  done
done

# Every DLL a file here needs is either in the zip or one of Windows' own.
system='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|imm32|winmm|ws2_32|uxtheme|dwmapi|version|setupapi|shlwapi|msvcrt|ucrtbase|api-ms-win-.*|netapi32|userenv|mpr|wtsapi32|d3d9|d3d11|d3d12|dxgi|dwrite|d2d1|authz|crypt32|bcrypt|secur32|opengl32|comctl32|rpcrt4|winspool\.drv|shcore|cfgmgr32)\.dll$'
bad=0
for file in "$root"/*.exe "$root"/*.dll "$root"/*/*.dll; do
  while read -r dll; do
    lower=$(tr 'A-Z' 'a-z' <<<"$dll")
    [[ "$lower" =~ $system ]] && continue
    [ -f "$root/$dll" ] && continue
    echo "$(basename "$file") needs $dll, which is not in the zip"
    bad=1
  done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
[ "$bad" -eq 0 ]

rm -f "$zip"
(cd "$stage" && zip -qr9 "$zip" Porvik)
echo "$zip: $(du -h "$zip" | cut -f1), $(unzip -l "$zip" | tail -n 1 | awk '{print $2}') files"
