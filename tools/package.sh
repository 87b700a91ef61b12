#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds a Release build without tests or benchmarks into build-package/ and
# makes the Debian package vellumo_VERSION_ARCH.deb in the source folder.
# Debian's own compiler flags (hardening) come on top of Release's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh package
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLUMO_WERROR=ON \
    -DVELLUMO_BUILD_TESTS=OFF -DVELLUMO_BUILD_BENCH=OFF >/dev/null
cmake --build build-package -j "$(nproc)"
(cd build-package && cpack -G DEB >/dev/null)
rm -f vellumo_*.deb
cp build-package/vellumo_*.deb .
ls vellumo_*.deb
