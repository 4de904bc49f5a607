#!/usr/bin/env bash
# Dependencies point one way: app -> link -> controls -> numpad -> values -> platform, link ->
# devices, app -> log, linktest -> link, log, linecheck -> platform, monitor -> link, cli ->
# linecheck, linktest, monitor, link, log, values, platform.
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
    linktest) echo "linktest link log devices controls numpad values platform" ;;
    monitor) echo "monitor link devices controls numpad values platform" ;;
    app) echo "app linktest link log devices controls numpad values platform" ;;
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
exit "$bad"
