#!/usr/bin/env bash
# Installs the Debian packages that a task needs, when they are missing. Runs as root (apt-get);
# does nothing when everything is already there.
#
#   bash scripts/install-deps.sh build     building and running the relay and its tools
#   bash scripts/install-deps.sh test      the above and what the test suites need
#   bash scripts/install-deps.sh package   build, and what making the Debian package needs
#   bash scripts/install-deps.sh windows   build, and the cross compiler for the Windows programs
#   bash scripts/install-deps.sh installer the windows set, and nsis for the Windows installer
#   bash scripts/install-deps.sh wine      Wine, which runs the Windows programs and the installer
#   bash scripts/install-deps.sh           the same as test
# Several sets can be named at once (install-deps.sh test package).
set -euo pipefail

build=(
  build-essential cmake ninja-build pkg-config
  libssl-dev
  libsystemd-dev libavahi-client-dev libdbus-1-dev
  nlohmann-json3-dev libboost-dev
  libqrcodegencpp-dev
)
# GoogleTest and Google Benchmark, the sanitizer runtimes of clang, the JSON reader of the tool
# tests, the programs the tests start (openssl s_server, ip, ps), the D-Bus stand-in for BlueZ,
# the multicast DNS responder and its browser that a test runs on a bus of its own, the package
# checks (lintian, man, systemd-analyze verify, unzip), and what reads the QR codes a player sees
# (tmux for the terminal, Pillow to draw it, zbarimg to decode it), the formatter whose layout
# the sources keep, and clang-tidy, whose checks (.clang-tidy) they pass.
test=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format-14 clang-tidy-14
  nlohmann-json3-dev
  openssl python3 procps iproute2 nftables
  dbus python3-dbusmock avahi-daemon avahi-utils
  chromium
  tmux python3-pil zbar-tools
  lintian man-db systemd unzip
)
# Manual pages from the tools' --help, the .deb's dependencies (dpkg-shlibdeps).
package=(
  help2man dpkg-dev gzip
)
# The MinGW-w64 compilers of the POSIX thread model (std::thread and std::mutex need it); CPack
# writes the zip itself.
windows=(
  g++-mingw-w64-x86-64-posix
)
# makensis, with the 64-bit (amd64-unicode) stubs and plugins the installer is built with.
installer=(
  nsis
)
# 64-bit Wine (wine64), for the package tests of the Windows zip and installer.
wine=(
  wine wine64
)

sets=("$@")
if ((${#sets[@]} == 0)); then
  sets=(test)
fi
packages=()
for set in "${sets[@]}"; do
  case $set in
    build) packages+=("${build[@]}") ;;
    test) packages+=("${build[@]}" "${test[@]}") ;;
    package) packages+=("${build[@]}" "${package[@]}") ;;
    windows) packages+=("${build[@]}" "${windows[@]}") ;;
    installer) packages+=("${build[@]}" "${windows[@]}" "${installer[@]}") ;;
    wine) packages+=("${wine[@]}") ;;
    *)
      echo "install-deps.sh: unknown set '$set' (build, test, package, windows, installer or wine)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  # Each package once, in the order named.
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
