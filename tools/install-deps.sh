#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that building, running and testing need.
# Does nothing when all of them are there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev libjpeg-dev libgtest-dev
  fonts-dejavu-core
  nginx-light curl openssl
  xdg-utils
  libssl-dev      # TLS (OpenSSL 3) under the sockets layer
  liburiparser-dev # RFC 3986 addresses in the HTTP client and httpget
  libidn2-dev     # international host names in their ASCII form (UTS #46)
  zlib1g-dev      # httpget --compressed: gzip and deflate bodies decoded as they stream
  libbrotli-dev   # httpget --compressed: br bodies (libbrotli1 at run time; the encoder makes test bodies)
  libzstd-dev     # httpget --compressed: zstd bodies (libzstd1 at run time; the encoder makes test bodies)
  libpsl-dev      # httpget's cookie jar refuses cookies for a public suffix (libpsl5 at run time)
  publicsuffix    # the current list libpsl reads at run time; without it, the one built into libpsl5
  ca-certificates # the trust store https is verified against at run time
  tinyproxy-bin   # the proxy that https tests tunnel through
  xvfb            # an X server for the end-to-end test of the program
  xdotool         # drives the program there as a user would
  openbox         # a window manager there, to draw the frame the end-to-end test looks at
  x11-utils       # xprop and xwininfo read the frame's hints and geometry there
  bsdutils        # script(1): httpget's meter test runs it on a terminal
  man-db          # man(1) checks httpget's manual page
  bash-completion # the completion test sources its framework
)

# Groups named on the command line come on top.
package_packages=(
  dpkg-dev            # dpkg-buildflags and dpkg-shlibdeps for tools/package.sh
  file                # CPack's strip step
)
ci_packages=(
  "${package_packages[@]}"
  clang               # the fuzz targets
  libclang-rt-14-dev  # libFuzzer and clang's sanitizer runtimes
  clang-format        # the format check
  lintian             # the package check
  appstream           # appstreamcli validate
  desktop-file-utils  # desktop-file-validate
)
for group in "$@"; do
  case "$group" in
    package) packages+=("${package_packages[@]}") ;;
    ci) packages+=("${ci_packages[@]}") ;;
    *) echo "install-deps.sh: unknown group $group" >&2; exit 64 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
