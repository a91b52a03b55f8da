#!/usr/bin/env bash
# Installs what the build and the tests need, skipping what is already present.
set -euo pipefail

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libfmt-dev nlohmann-json3-dev libboost-dev libcurl4-openssl-dev libsqlite3-dev
  libsodium-dev libssl-dev libre2-dev libicu-dev libbrotli-dev libsecret-1-dev libglib2.0-dev
  dbus-daemon dbus-bin gnome-keyring
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nodejs npm
  xvfb xauth imagemagick xdotool xclip minisign chromium sqlite3 python3 clang-format
  fd-find ripgrep curl
)
# `make lint` only: clang-tidy new enough for g++ 12's C++23 headers.
if [[ ${1:-} == --lint ]]; then APT_PACKAGES+=(clang-tidy-16); fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  # nodejs/npm may come from the machine image rather than apt
  if [[ $p == nodejs ]] && command -v node >/dev/null 2>&1; then continue; fi
  if [[ $p == npm ]] && command -v npm >/dev/null 2>&1; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "[setup] system packages present"
fi
