#!/usr/bin/env bash
# Builds the Debian package: installs the build and packaging tools, makes a
# release build in build-package/ (or $BUILD_DIR; an existing tree is reused)
# and leaves build-package/domvela_<version>_<arch>.deb, checked by lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-package}
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

bash scripts/install-deps.sh
# dpkg-shlibdeps (dpkg-dev, file) finds the library dependencies; the rest
# check the result.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
  dpkg-dev file gzip lintian desktop-file-utils appstream >/dev/null

# Debian's own compiler and linker flags, hardening included; no debug
# information, since the package ships the binary stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DDOMVELA_BUILD_TESTS=OFF -DDOMVELA_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$dir" --parallel
rm -f "$dir"/domvela_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/domvela_*.deb)

# Lintian: any error or warning fails; none is accepted. Shown for the record,
# two infos: the .comment section that CPack's plain strip keeps, and no
# checked (_chk) libc call, since the compiler knows no buffer size at the
# program's few memcpy/memmove calls although it builds with _FORTIFY_SOURCE.
lintian --fail-on error,warning --display-info "$deb"
echo "$deb"
