#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-svg-dev qt6-qpa-plugins qt6-translations-l10n \
  qt6-l10n-tools \
  libcurl4-openssl-dev libqt6sql6-sqlite libsqlite3-dev \
  libqt6sql6-psql libpq-dev postgresql \
  libxlsxwriter-dev libpsl-dev publicsuffix unzip \
  fonts-noto-cjk \
  xvfb xauth x11-utils >/dev/null
