#!/usr/bin/env bash
# Dependencies point one way: app -> link -> controls -> numpad -> values -> platform, link ->
# devices, app -> log, app -> monitor, linktest -> linecheck, link, log, linecheck -> platform,
# monitor -> link, cli -> linecheck, linktest, monitor, link, log, values, platform.
# Lists every #include that goes against that and fails if there is one. Tests follow the
# folder they test. The shared fixtures in tests/support are left out: each is included only by
# tests that link what it uses.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
    case "$1" in
    platform) echo "platform" ;;
    values) echo "values platform" ;;
    numpad) echo "numpad values platform" ;;
    controls) echo "controls numpad values platform" ;;
    devices) echo "devices platform" ;;
    link) echo "link devices controls numpad values platform" ;;
    log) echo "log platform" ;;
    linecheck) echo "linecheck link devices values platform" ;;
    linktest) echo "linktest linecheck link log devices controls numpad values platform" ;;
    monitor) echo "monitor link devices controls numpad values platform" ;;
    app) echo "app linktest monitor linecheck link log devices controls numpad values platform" ;;
    cli) echo "cli linecheck linktest monitor link log values platform" ;;
    *) echo "" ;;
    esac
}

bad=0
for file in $(git ls-files 'src/*' 'tests/*' | grep -E '\.(h|cpp)$'); do
    folder=$(cut -d/ -f2 <<<"$file")
    ok=$(allowed "$folder")
    [ -n "$ok" ] || continue
    while IFS= read -r used; do
        [ "$used" = support ] && continue
        if ! grep -qw -- "$used" <<<"$ok"; then
            echo "$file includes $used/, a folder above $folder/"
            bad=1
        fi
    done < <(sed -n -E 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)/.*@\1@p' "$file" | sort -u)
done
if [ "$bad" -eq 0 ]; then
    echo "includes: every folder depends only on the folders below it"
fi

# No POSIX header in what Windows builds (MSVC has none of them; mingw-w64 has a few, so the
# cross-build alone would not notice). CMake chooses each system's files by name, so Windows
# builds every source of src/ but the *_posix and *_linux ones, and the tests that
# tests/CMakeLists.txt names outside the branches for other systems (the windows' tests too,
# since Windows builds them with Qt), and every header those include, followed through the
# project's own includes.
posix='unistd|fcntl|termios|poll|pwd|grp|signal|pthread|dirent|dlfcn|pty|libgen|utmp|syslog'
posix="$posix|sys/[a-z_]+|linux/[a-z_0-9]+|asm/[a-z_0-9]+|netinet/[a-z_]+|arpa/[a-z_]+"
windows_tests() {
    # .cpp names in tests/CMakeLists.txt, but for those in if(NOT WIN32) blocks and in the
    # else() of if(WIN32) ones.
    awk '
      /^[[:space:]]*if\(/ { depth++; kind[depth] = ($0 ~ /if\(WIN32\)/) ? "win" : ($0 ~ /if\(NOT WIN32\)/) ? "posix" : "any"
                            other[depth] = kind[depth] == "posix"; next }
      /^[[:space:]]*elseif\(/ { other[depth] = 0; next }
      /^[[:space:]]*else\(\)/ { other[depth] = kind[depth] == "win"; next }
      /^[[:space:]]*endif\(\)/ { other[depth] = 0; depth--; next }
      { skip = 0; for (d = 1; d <= depth; d++) if (other[d]) skip = 1
        if (skip) next
        line = $0
        while (match(line, /[A-Za-z0-9_\/]+\.cpp/)) {
          print "tests/" substr(line, RSTART, RLENGTH); line = substr(line, RSTART + RLENGTH) } }
    ' tests/CMakeLists.txt
}
declare -A seen=()
queue=()
for file in $(git ls-files 'src/*.cpp' | grep -Ev '_(posix|linux)\.cpp$') $(windows_tests); do
    queue+=("$file")
done
windows_bad=0
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    [ -n "${seen[$file]:-}" ] && continue
    seen[$file]=1
    [ -f "$file" ] || continue
    if grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($posix)\.h>" "$file" \
        | sed "s@^@$file:@; s@\$@  (built for Windows)@"; then
        windows_bad=1
    fi
    while IFS= read -r used; do
        for root in src tests; do
            [ -f "$root/$used" ] && queue+=("$root/$used") && break
        done
    done < <(sed -n -E 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*@\1@p' "$file")
done
if [ "$windows_bad" -eq 0 ]; then
    echo "includes: no POSIX header in the ${#seen[@]} files built for Windows"
else
    bad=1
fi
exit "$bad"
