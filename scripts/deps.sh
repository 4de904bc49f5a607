#!/usr/bin/env bash
# Installs the Debian packages Porvik needs to build and test, when any is missing, and
# generates the locales the tests run under.
set -euo pipefail

# tshark reads the monitor's captures back in its tests; python3 runs the two-port check's
# relay, and its jsonschema checks that check's report against its schema.
packages=(cmake ninja-build g++ qt6-base-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev
          librsvg2-bin locales tshark python3 python3-jsonschema "$@")
# Number text and settings are tested under these, as a user in each would run Porvik.
test_locales=(en_US.UTF-8 de_DE.UTF-8 fi_FI.UTF-8)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # wireshark-common asks whether non-root users may capture; nothing here captures.
  echo "wireshark-common wireshark-common/install-setuid boolean false" \
    | "${sudo_cmd[@]}" debconf-set-selections
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# `locale -a` spells UTF-8 as utf8.
present=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]')
for l in "${test_locales[@]}"; do
  spelled=$(tr '[:upper:]' '[:lower:]' <<<"${l/UTF-8/utf8}")
  grep -qx -- "$spelled" <<<"$present" && continue
  echo "Generating locale $l"
  # Listed in /etc/locale.gen as well, so a later locale-gen keeps it.
  if [ -f /etc/locale.gen ] && ! grep -qE "^${l} UTF-8" /etc/locale.gen; then
    if grep -qE "^# *${l} UTF-8" /etc/locale.gen; then
      "${sudo_cmd[@]}" sed -i -E "s/^# *(${l} UTF-8)/\1/" /etc/locale.gen
    else
      echo "${l} UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    fi
  fi
  "${sudo_cmd[@]}" localedef -i "${l%%.*}" -f UTF-8 "$l"
done
