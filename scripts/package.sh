#!/usr/bin/env bash
# Builds the packages into dist/: the Debian package kvrelay_<version>_<arch>.deb (with the game's
# plugin for Linux and, for Proton, its Windows DLL, which is cross-built first), the Windows zip
# kvrelay-<version>-windows-x64.zip (kvrelay.exe, kvsim.exe, kvmon.exe, the plugin's DLL and a
# README) and the Windows installer kvrelay-<version>-windows-x64-setup.exe (the same files, made
# with Debian's nsis). Installs what is missing (as root), like the other scripts.
#
#   bash scripts/package.sh            all three
#   bash scripts/package.sh deb        the Debian package only
#   bash scripts/package.sh zip        the Windows zip only
#   bash scripts/package.sh installer  the Windows installer only
#
# The .deb is built in build-package/, the zip and the installer in build-package-windows/.
# KVRELAY_DEB_BUILD_DIR and KVRELAY_ZIP_BUILD_DIR name other build folders to package from (the
# second for both Windows packages), for example ones the tests have already built (the programs
# are then only brought up to date, not configured anew).
set -euo pipefail
cd "$(dirname "$0")/.."

kinds=("$@")
if ((${#kinds[@]} == 0)); then
  kinds=(deb zip installer)
fi
for kind in "${kinds[@]}"; do
  case $kind in
    deb | zip | installer) ;;
    *)
      echo "package.sh: unknown package '$kind' (deb, zip or installer)" >&2
      exit 2
      ;;
  esac
done

mkdir -p dist
dist=$(pwd)/dist
jobs=$(nproc)

# The Windows build of the game's plugin, which the .deb carries for games that run under Proton:
# built in the Windows packages' folder (configured there when it is not yet); prints its path.
windows_plugin() {
  bash scripts/install-deps.sh windows >&2
  local windows_build=${KVRELAY_ZIP_BUILD_DIR:-build-package-windows}
  if [[ ! -f $windows_build/CMakeCache.txt ]]; then
    cmake -S . -B "$windows_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release \
      -DKVRELAY_BUILD_TESTS=OFF -DKVRELAY_BUILD_BENCH=OFF -DKVRELAY_BUILD_TOOLS=ON >&2
  fi
  cmake --build "$windows_build" -j "$jobs" --target kvrelay-telemetry >&2
  echo "$(cd "$windows_build" && pwd)/plugin/kvrelay-telemetry.dll"
}

for kind in "${kinds[@]}"; do
  if [[ $kind == deb ]]; then
    bash scripts/install-deps.sh package
    dll=$(windows_plugin)
    build=${KVRELAY_DEB_BUILD_DIR:-build-package}
    if [[ -z ${KVRELAY_DEB_BUILD_DIR:-} ]]; then
      cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DKVRELAY_BUILD_TESTS=OFF -DKVRELAY_BUILD_BENCH=OFF -DKVRELAY_BUILD_TOOLS=ON \
        -DKVRELAY_WINDOWS_PLUGIN="$dll"
    else
      # Configured again: a folder set up before help2man was installed then finds it.
      cmake -S . -B "$build" -DKVRELAY_WINDOWS_PLUGIN="$dll"
    fi
    generator=DEB
    package_glob='kvrelay_*.deb'
  else
    # The installer's set adds nsis (makensis) to the cross compiler.
    bash scripts/install-deps.sh "$([[ $kind == zip ]] && echo windows || echo installer)"
    build=${KVRELAY_ZIP_BUILD_DIR:-build-package-windows}
    if [[ -z ${KVRELAY_ZIP_BUILD_DIR:-} ]]; then
      cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=Release \
        -DKVRELAY_BUILD_TESTS=OFF -DKVRELAY_BUILD_BENCH=OFF -DKVRELAY_BUILD_TOOLS=ON
    elif [[ $kind == installer ]]; then
      # Configured again: a folder set up before nsis was installed then finds makensis.
      cmake -S . -B "$build"
    fi
    generator=ZIP
    package_glob='kvrelay-*-windows-x64.zip'
  fi

  if [[ $kind == installer ]]; then
    # makensis packs what the install rules put into a staging folder (packaging/CMakeLists.txt).
    cmake --build "$build" -j "$jobs" --target installer
    cp "$build"/packaging/kvrelay-*-windows-x64-setup.exe "$dist/"
    continue
  fi
  cmake --build "$build" -j "$jobs"
  build=$(cd "$build" && pwd)
  rm -rf "$build/cpack"
  (cd "$build" && cpack -G "$generator" -B "$build/cpack")
  # shellcheck disable=SC2086  # the glob is meant to expand
  cp "$build"/cpack/$package_glob "$dist/"
done
ls -l "$dist"
