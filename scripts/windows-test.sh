#!/usr/bin/env bash
# The Windows build: cross-builds kvrelay.exe, the engine and the test suites with MinGW-w64,
# runs the suites under Wine through CTest, then runs the relay end to end under Wine with a
# Windows program writing the telemetry block (a small test writer, then kvsim.exe's demo drive)
# and a Linux dashboard client on 127.0.0.1:35000; the first run also has the relay serve its web
# front end (--web) and asks it for /api/telemetry from Linux on 127.0.0.1:35080, and checks that
# without the system's multicast DNS calls (Wine has none) it shows no .local name. Before them,
# kvrelay.exe --check runs once and must say that Wine's firewall could not be read. Then the
# game's plugin: its DLL's tables are read after the build, and the stand-in game loads it beside
# kvrelay.exe, beside the Linux relay (which reads the DLL's copy in /dev/shm, as under Proton),
# and beside a Linux game's plugin.
#
#   bash scripts/windows-test.sh            build and test (installs what is missing; root)
#   KVRELAY_WINDOWS_BUILD_ONLY=1 bash ...   build only
#
# The build goes to build-windows/ (KVRELAY_WINDOWS_BUILD_DIR to change it).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KVRELAY_WINDOWS_BUILD_DIR:-build-windows}
jobs=2
e2e_port=35000
web_port=35080
e2e_timeout=90

# --- Packages: the cross compiler of the POSIX thread model, Wine, GoogleTest's sources, and the
# header-only libraries (Boost.Beast for the web front end, the JSON library).
packages=(cmake ninja-build python3 g++-mingw-w64-x86-64-posix wine wine64 googletest
  libboost-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# --- Build: lean (-O1, no benchmarks), with the companion tools (kvsim.exe, kvmon.exe).
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 \
  -DKVRELAY_WERROR=ON -DKVRELAY_BUILD_BENCH=OFF -DKVRELAY_BUILD_TOOLS=ON \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
cmake --build "$build" -j "$jobs"

# --- The game's plugin as the game's loader sees it: exactly the two entry points exported, and
# no DLL imported that a player's Windows lacks (the MinGW runtime's are linked in).
plugin_dll="$build/plugin/kvrelay-telemetry.dll"
dll_table=$(x86_64-w64-mingw32-objdump -p "$plugin_dll")
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[/ {print $NF} on && /^$/ {on = 0}' <<<"$dll_table")
imports=$(awk '/DLL Name:/ {print $3}' <<<"$dll_table" | sort -u | tr '\n' ' ')
if [[ $(tr '\n' ' ' <<<"$exports") != "scs_telemetry_init scs_telemetry_shutdown " ]]; then
  echo "kvrelay-telemetry.dll exports: $exports (only scs_telemetry_init and scs_telemetry_shutdown may be)" >&2
  exit 1
fi
if [[ $imports != "KERNEL32.dll msvcrt.dll " ]]; then
  echo "kvrelay-telemetry.dll imports: $imports (only KERNEL32.dll and msvcrt.dll may be)" >&2
  exit 1
fi
echo "kvrelay-telemetry.dll: exports $(tr '\n' ' ' <<<"$exports")and imports only $imports"

if [[ ${KVRELAY_WINDOWS_BUILD_ONLY:-0} == 1 ]]; then
  exit 0
fi

# --- Wine: a fresh prefix of our own, no display, quiet. Its server is started persistent
# before CTest, with output to /dev/null, so that no Wine background process holds CTest's
# output pipe; only this prefix's server is ended afterwards.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kvrelay-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

wineserver -p >/dev/null 2>&1 </dev/null
wineboot -i >/dev/null 2>&1 </dev/null
wineboot >/dev/null 2>&1 </dev/null

ctest --test-dir "$build" --output-on-failure -j "$jobs"

# --- End to end: kvrelay.exe and the block writer under Wine, a Linux dashboard client.
echo "Windows end-to-end: kvrelay.exe, a block written by a Windows program, a Linux client"
for port in "$e2e_port" "$web_port"; do
  if ! python3 -c "import socket,sys; s=socket.socket(); sys.exit(0 if s.connect_ex(('127.0.0.1', $port)) else 1)"; then
    echo "port $port is already in use on 127.0.0.1; the end-to-end run needs it" >&2
    exit 1
  fi
done
logs="$prefix/e2e"
mkdir -p "$logs"

# kvrelay.exe --check before anything runs: no block yet, which is a problem (status 1), and
# Wine's firewall object is mostly stubs, so the check must say the firewall could not be read.
echo "Windows end-to-end: kvrelay.exe --check under Wine"
check_status=0
wine "$build/kvrelay/kvrelay.exe" --check >"$logs/check.out" 2>&1 </dev/null || check_status=$?
cat "$logs/check.out"
check_failed() {
  echo "kvrelay.exe --check: $*" >&2
  exit 1
}
[[ $check_status == 1 ]] || check_failed "ended with status $check_status, not 1 (there is no block)"
grep -q "^problem: the game's telemetry: no block KVETS2_PLUGIN" "$logs/check.out" ||
  check_failed "no telemetry line"
grep -q "^ok: the dashboards' port $e2e_port is free" "$logs/check.out" || check_failed "no port line"
grep -q "^warning: firewall: the Windows firewall could not be read: " "$logs/check.out" ||
  check_failed "it does not say that the firewall could not be read"
wine "$build/tests/block_writer.exe" "$e2e_timeout" >"$logs/block_writer.out" 2>&1 </dev/null &
started+=($!)
QUIBS_DEBUG_OUTPUT="file:$(winepath -w "$logs/kvrelay.log" 2>/dev/null)" \
  wine "$build/kvrelay/kvrelay.exe" --web >"$logs/kvrelay.out" 2>&1 </dev/null &
started+=($!)
if ! python3 tests/windows/dashboard_client.py "$e2e_port" "$e2e_timeout"; then
  echo "--- kvrelay.exe output"; cat "$logs/kvrelay.out"
  echo "--- block_writer.exe output"; cat "$logs/block_writer.out"
  exit 1
fi
echo "Windows end-to-end: kvrelay.exe --web answers /api/telemetry to a Linux HTTP client"
if ! python3 tests/windows/web_client.py "$web_port" "$e2e_timeout"; then
  echo "--- kvrelay.exe output"; cat "$logs/kvrelay.out"
  exit 1
fi
echo "--- kvrelay.exe output"; cat "$logs/kvrelay.out"
# Wine's dnsapi has no DnsServiceRegister: the page is not announced on the local network. The
# relay goes on serving (the answers above came after the attempt), shows no .local name, and
# its log says why in one line.
echo "Windows end-to-end: kvrelay.exe --web without DnsServiceRegister: no .local name, one log line"
said=$(grep -c "on the local network" "$logs/kvrelay.log" || true)
if grep -q "Or open" "$logs/kvrelay.out" || [[ $said != 1 ]] ||
  ! grep -q "not announced on the local network: " "$logs/kvrelay.log" || ! kill -0 "${started[1]}" 2>/dev/null; then
  echo "kvrelay.exe showed a .local name, did not log one reason or ended" >&2
  echo "--- kvrelay.exe log"; cat "$logs/kvrelay.log" 2>/dev/null || true
  exit 1
fi

# --- The same with the block written by kvsim.exe's demo drive: the relay sees a moving truck.
echo "Windows end-to-end: kvrelay.exe, the block written by kvsim.exe demo, a Linux client"
for pid in "${started[@]}"; do
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
started=()
wine "$build/tools/kvsim/kvsim.exe" demo --seconds "$e2e_timeout" >"$logs/kvsim.out" 2>&1 </dev/null &
started+=($!)
wine "$build/kvrelay/kvrelay.exe" >"$logs/kvrelay_kvsim.out" 2>&1 </dev/null &
started+=($!)
if ! python3 tests/windows/dashboard_client.py "$e2e_port" "$e2e_timeout" moving; then
  echo "--- kvrelay.exe output"; cat "$logs/kvrelay_kvsim.out"
  echo "--- kvsim.exe output"; cat "$logs/kvsim.out"
  exit 1
fi

stop_started() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  started=()
}

# --- The game's plugin: the stand-in game loads the DLL, kvrelay.exe in the same prefix serves
# its block, then the Linux relay serves the DLL's copy in /dev/shm. The stand-in game holds the
# values still: its speed 27.7778 m/s is 1000 in frame 4063.
echo "Windows end-to-end: the stand-in game with kvrelay-telemetry.dll, kvrelay.exe, a Linux client"
stop_started
if [[ -e /dev/shm/KVETS2_PLUGIN ]]; then
  echo "/dev/shm/KVETS2_PLUGIN exists already; the plugin's run needs the name to itself" >&2
  exit 1
fi
# Wine ends a program at once on a Linux signal, without the game's shutdown: the stand-in game
# is closed through its control file instead, as a player closes the game.
game_control=$logs/game.control
wine "$build/tests/stand_in_game/stand_in_game.exe" "$plugin_dll" --seconds "$e2e_timeout" \
  --control "$(winepath -w "$game_control" 2>/dev/null)" >"$logs/game.out" 2>&1 </dev/null &
game_pid=$!
started+=($game_pid)
wine "$build/kvrelay/kvrelay.exe" >"$logs/kvrelay_game.out" 2>&1 </dev/null &
started+=($!)
if ! python3 tests/windows/dashboard_client.py "$e2e_port" "$e2e_timeout"; then
  echo "--- kvrelay.exe output"; cat "$logs/kvrelay_game.out"
  echo "--- stand_in_game.exe output"; cat "$logs/game.out"
  exit 1
fi
grep -q "and for a Linux relay in /dev/shm/KVETS2_PLUGIN" "$logs/game.out" || {
  echo "the plugin did not say it keeps a copy for a Linux relay" >&2; cat "$logs/game.out"; exit 1; }
relay_pid=${started[1]}
kill "$relay_pid" 2>/dev/null || true
wait "$relay_pid" 2>/dev/null || true
started=("$game_pid")

linux_build=${KVRELAY_LINUX_BUILD_DIR:-build}
linux_relay=$linux_build/kvrelay/kvrelay
linux_game=$linux_build/tests/stand_in_game/stand_in_game
if [[ -x $linux_relay && -x $linux_game ]]; then
  echo "Windows end-to-end: the Linux kvrelay serves the DLL's copy in /dev/shm (a game under Proton)"
  "$linux_relay" >"$logs/linux_relay.out" 2>&1 </dev/null &
  started+=($!)
  if ! python3 tests/windows/dashboard_client.py "$e2e_port" "$e2e_timeout"; then
    echo "--- Linux kvrelay output"; cat "$logs/linux_relay.out"
    echo "--- stand_in_game.exe output"; cat "$logs/game.out"
    exit 1
  fi
else
  echo "Windows end-to-end: no Linux relay and stand-in game in $linux_build/ (build them, or set" \
    "KVRELAY_LINUX_BUILD_DIR): the Linux relay's reading of the DLL's copy is not run"
fi
# The game closes: the plugin's shutdown removes the copy.
echo quit >"$game_control"
wait "$game_pid" || { echo "the stand-in game ended with a failure" >&2; cat "$logs/game.out"; exit 1; }
grep -q "^game closed" "$logs/game.out" || { cat "$logs/game.out"; exit 1; }
[[ ! -e /dev/shm/KVETS2_PLUGIN ]] || { echo "the DLL left /dev/shm/KVETS2_PLUGIN behind" >&2; exit 1; }
stop_started

if [[ -x $linux_game ]]; then
  # A native Linux game's plugin holds the block: the DLL says so and writes its Windows block
  # alone, and the Linux game goes on.
  echo "Windows end-to-end: with a Linux game's plugin writing /dev/shm, the DLL keeps to its Windows block"
  "$linux_game" "$linux_build/plugin/kvrelay-telemetry.so" --seconds "$e2e_timeout" --game ats \
    >"$logs/linux_game.out" 2>&1 </dev/null &
  started+=($!)
  for _ in $(seq 300); do
    grep -q "game running" "$logs/linux_game.out" && break
    sleep 0.1
  done
  wine "$build/tests/stand_in_game/stand_in_game.exe" "$plugin_dll" --seconds 2 >"$logs/game_beside.out" 2>&1 </dev/null
  if ! grep -q "the Linux relay cannot see this game: another game's telemetry plugin is writing /dev/shm/KVETS2_PLUGIN; only the Windows block KVETS2_PLUGIN is written" "$logs/game_beside.out" ||
    ! grep -q "^game closed" "$logs/game_beside.out" || ! kill -0 "${started[0]}" 2>/dev/null; then
    echo "--- stand_in_game.exe output"; cat "$logs/game_beside.out"
    echo "--- Linux stand_in_game output"; cat "$logs/linux_game.out"
    exit 1
  fi
  stop_started
fi
# Without drive Z: (a prefix that does not reach the Linux files) the DLL writes its Windows block
# alone, with one warning line. The programs are run from drive C: for it.
echo "Windows end-to-end: without drive Z: the DLL keeps to its Windows block, with one warning"
game_c=$WINEPREFIX/drive_c/kvrelay-game
mkdir -p "$game_c"
cp "$build/tests/stand_in_game/stand_in_game.exe" "$plugin_dll" "$game_c/"
mv "$WINEPREFIX/dosdevices/z:" "$WINEPREFIX/dosdevices/z-hidden"
(cd "$game_c" && wine 'C:\kvrelay-game\stand_in_game.exe' 'C:\kvrelay-game\kvrelay-telemetry.dll' --seconds 1 \
  >"$logs/game_without_z.out" 2>&1 </dev/null) || true
mv "$WINEPREFIX/dosdevices/z-hidden" "$WINEPREFIX/dosdevices/z:"
if [[ $(grep -c "kvrelay-telemetry: the Linux relay cannot see this game: no drive Z: holds /dev/shm; only the Windows block KVETS2_PLUGIN is written" "$logs/game_without_z.out") != 1 ]] ||
  ! grep -q "^game closed" "$logs/game_without_z.out"; then
  echo "--- stand_in_game.exe output"; cat "$logs/game_without_z.out"
  exit 1
fi
echo "Windows end-to-end: passed"
