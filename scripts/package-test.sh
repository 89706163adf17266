#!/usr/bin/env bash
# The packages tested the way a player uses them (as root: it installs and removes a package).
#
#   Debian package: built with scripts/package.sh, checked with lintian (no errors), installed with
#   apt-get; its manual pages rendered with `man -l`, its user unit checked with
#   `systemd-analyze verify`, and run under a systemd user manager of the test's own with and
#   without an options file; the installed kvrelay run with the installed `kvsim demo` and
#   `kvmon --json` on loopback, in a network namespace and on a /dev/shm of their own, and once as
#   root, which keeps its identifier beside /usr/bin/kvrelay; then the package purged, and nothing
#   of it, that identifier's folder included, may be left in dpkg's database or on disk.
#   Windows zip: built with scripts/package.sh, unpacked into a fresh folder; the kvrelay.exe from
#   it run under Wine with a Windows block writer in the same prefix and a Linux dashboard client,
#   then with the zip's kvsim.exe demo, watched by the zip's kvmon.exe without a console (plain
#   lines, no escape sequences).
#
#   Windows installer: built with scripts/package.sh and run under Wine in a prefix and a network
#   namespace of its own (tests/windows/installer_test.sh): installed silently, its files, uninstall
#   entry, Start menu shortcuts, the telemetry plugin's registration with both games and the
#   firewall rules it asked netsh for checked; the installed relay started from its Start menu
#   entry and checked with a Windows block writer and Linux clients; uninstalled silently, and
#   nothing of it may be left; then installed into a folder of one's own with the start at sign-in,
#   updated with and without /NOPLUGIN, and uninstalled again; another tool's plugin registered
#   with a game stays as it was throughout.
#
#   bash scripts/package-test.sh [deb] [zip] [installer]    all three by default
#
# KVRELAY_DEB_BUILD_DIR and KVRELAY_ZIP_BUILD_DIR reuse build folders (scripts/test.sh passes those
# of its plain and Windows stages); without them scripts/package.sh makes its own.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  echo "package-test.sh installs and removes a package and uses namespaces: run it as root" >&2
  exit 1
fi

parts=${*:-deb zip installer}
timeout_seconds=60
port=35000
here=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kvrelay-package-test.XXXXXX")
installed_by_us=0
cleanup() {
  local status=$?
  if ((installed_by_us)); then
    apt-get purge -y -q kvrelay >/dev/null 2>&1 || dpkg --purge kvrelay >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "package-test.sh: $*" >&2
  exit 1
}

# Test-only tools (lintian, man, systemd-analyze, unzip) come with the test set; the cross
# compiler and Wine with the Windows stage's script, which builds the folder reused here.
bash scripts/install-deps.sh test package

version=$(sed -n 's/^project(kvrelay VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

# ---------------------------------------------------------------------------------------------
test_deb() {
  echo "== Debian package: build and lintian"
  bash scripts/package.sh deb
  deb=$here/dist/kvrelay_${version}_$(dpkg --print-architecture).deb
  [[ -f $deb ]] || fail "no package $deb"
  lintian --fail-on error "$deb" 2>&1 | sed 's/^/lintian: /'
  # The dependencies worked out from the programs (dpkg-shlibdeps), the project's version.
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "the package's version is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == *"libc6 (>="* && $depends == *"libstdc++6 (>="* ]] ||
    fail "the package's dependencies were not worked out from its programs: '$depends'"
  echo "Depends: $depends"
  [[ $(dpkg-deb -f "$deb" Recommends) == avahi-daemon ]] ||
    fail "the package does not recommend the responder that announces its web page (avahi-daemon)"

  # The machine must not have the package or any of its files before: removing it afterwards
  # must then leave it exactly as it was.
  if dpkg-query -W -f='${Status}' kvrelay 2>/dev/null | grep -qv "not-installed"; then
    fail "kvrelay is already installed here; remove it first (apt-get purge kvrelay)"
  fi
  # Every path of the package that is not there now (its files, and folders it will create) must
  # be gone again after the purge; none of its files may exist yet.
  mapfile -t payload < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '^/$')
  owned=()
  for entry in "${payload[@]}"; do
    path=${entry%/}
    if [[ $entry != */ && -e $path ]]; then
      fail "$path exists before the package is installed"
    fi
    [[ -e $path ]] || owned+=("$path")
  done

  # The write folder a relay run as root from /usr/bin makes; an earlier such run may have left
  # one, so the runs as a player below are checked against what is there now.
  write_folder=/usr/bin/writepath
  write_folder_listing() { find "$write_folder" -printf '%p %s %T@\n' 2>/dev/null || true; }
  write_folder_before=$(write_folder_listing)

  echo "== Debian package: install"
  installed_by_us=1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >/dev/null
  for program in kvrelay kvsim kvmon; do
    [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program is not on the PATH as /usr/bin/$program"
  done
  [[ $(kvsim --version) == "kvsim $version" && $(kvmon --version) == "kvmon $version" ]] ||
    fail "the tools do not report version $version"

  echo "== Manual pages"
  for program in kvrelay kvsim kvmon; do
    page=$(man -w "$program")
    [[ $page == /usr/share/man/man1/$program.1.gz ]] || fail "man finds $program at '$page'"
    # Rendered without a warning, with the usual sections and the exit status.
    text=$(MANWIDTH=100 man --warnings -l "$page" 2>"$work/man.err")
    [[ ! -s $work/man.err ]] || fail "$program.1 renders with warnings: $(cat "$work/man.err")"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS; do
      grep -q "^$section" <<<"$text" || fail "$program.1 has no $section section"
    done
    # (man justifies its lines: the words may stand further apart than one blank)
    grep -qiE "exit[[:space:]]+status" <<<"$text" || fail "$program.1 does not give the exit status"
    # Every option that the program's --help lists is in its page.
    for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -q -- "$option" <<<"$text" || fail "$program.1 does not describe $option"
    done
  done

  echo "== The game's plugin"
  for plugin in kvrelay-telemetry.so kvrelay-telemetry.dll; do
    file=/usr/lib/kvrelay/$plugin
    [[ -f $file ]] || fail "no $file"
    [[ $(stat -c %a "$file") == 644 ]] || fail "$file has mode $(stat -c %a "$file"), not 644"
  done
  [[ $(nm -D --defined-only /usr/lib/kvrelay/kvrelay-telemetry.so | awk '{print $3}' | tr '\n' ' ') == \
    "scs_telemetry_init scs_telemetry_shutdown " ]] || fail "the installed plugin exports more than its two entry points"
  cmp -s /usr/lib/kvrelay/kvrelay-telemetry.dll "${KVRELAY_ZIP_BUILD_DIR:-build-package-windows}/plugin/kvrelay-telemetry.dll" ||
    fail "the package's DLL is not the Windows build's"

  echo "== The players' guide"
  # The README, and beside it the pages of docs/ that its contents list for players and the
  # picture it shows, as they are in the tree, so that the links between them hold.
  doc=/usr/share/doc/kvrelay
  players_pages=$(sed -n '/^For players/,/^For developers/p' README.md | grep -o '](docs/[a-z-]*\.md)' | sed 's/^](//; s/)$//')
  [[ -n $players_pages ]] || fail "README.md lists no pages for players"
  for file in README.md $players_pages docs/web-dashboard-phone.png; do
    cmp -s "$doc/$file" "$file" || fail "the package does not carry the players' guide's $file as $doc/$file"
  done

  echo "== User unit"
  unit=/usr/lib/systemd/user/kvrelay.service
  [[ -f $unit ]] || fail "no $unit"
  grep -qx 'ExecStart=/usr/bin/kvrelay --options-file %h/.config/kvrelay/options' "$unit" ||
    fail "the unit does not start /usr/bin/kvrelay with its options from ~/.config/kvrelay/options"
  # A relay that ends at once again and again is not started forever.
  grep -qx 'StartLimitIntervalSec=60' "$unit" && grep -qx 'StartLimitBurst=3' "$unit" ||
    fail "the unit does not bound how often the relay is started again"
  # Checked as the user manager would load it: the program must exist and be executable, the
  # documentation page must be found by man, and any message (an unknown key or value) fails.
  mkdir -p "$work/runtime"
  chmod 700 "$work/runtime"
  if ! XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify "$unit" >"$work/verify.out" 2>&1 ||
    [[ -s $work/verify.out ]]; then
    cat "$work/verify.out" >&2
    fail "systemd-analyze verify does not accept $unit"
  fi
  # Installed, not enabled.
  if compgen -G "/etc/systemd/user/*.wants/kvrelay.service" >/dev/null; then
    fail "the package enabled the user unit"
  fi

  echo "== Installed programs end to end (own network namespace and /dev/shm)"
  # As an ordinary user, as a player runs them: the relay cannot make its write folder next to
  # /usr/bin/kvrelay then, and must run all the same.
  chmod 755 "$work"
  unshare -n -m bash -c '
    set -euo pipefail
    work=$1 port=$2 timeout_seconds=$3 here=$4
    ip link set lo up
    mount -t tmpfs -o mode=1777 kvrelay-shm /dev/shm
    as_player=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    pids=()
    trap "kill \${pids[*]} 2>/dev/null || true; wait 2>/dev/null || true" EXIT
    "${as_player[@]}" kvsim demo --seconds "$timeout_seconds" >"$work/kvsim.out" 2>&1 </dev/null &
    pids+=($!)
    "${as_player[@]}" env QUIBS_DEBUG_OUTPUT=stderr kvrelay >"$work/kvrelay.out" 2>"$work/kvrelay.log" </dev/null &
    pids+=($!)
    if ! python3 "$here/tests/windows/dashboard_client.py" "$port" "$timeout_seconds" moving | tail -n 2; then
      echo "--- kvrelay output"; cat "$work/kvrelay.out"; echo "--- kvsim output"; cat "$work/kvsim.out"
      exit 1
    fi
    "${as_player[@]}" kvmon --json --count 60 --seconds "$timeout_seconds" >"$work/kvmon.json" 2>"$work/kvmon.err"
  ' bash "$work" "$port" "$timeout_seconds" "$here" || fail "the installed programs did not work together"
  grep -q "Client connected" "$work/kvrelay.out" || fail "the relay did not see the dashboard"
  python3 - "$work/kvmon.json" <<'EOF' || fail "kvmon --json did not show the relay's frames"
import json, sys
frames = [json.loads(line) for line in open(sys.argv[1])]
ids = {frame["id"] for frame in frames}
print("kvmon --json: %d frames, ids %s" % (len(frames), sorted(ids)))
sys.exit(0 if len(frames) == 60 and len(ids) == 6 else 1)
EOF
  [[ $(write_folder_listing) == "$write_folder_before" ]] ||
    fail "the relay run as a player wrote into $write_folder"

  # The installed plugin in the stand-in game (built with the tests), run as a player beside the
  # installed relay: its speed 27.7778 m/s is 1000 in frame 4063.
  stand_in=${KVRELAY_DEB_BUILD_DIR:-build-package}/tests/stand_in_game/stand_in_game
  if [[ -x $stand_in ]]; then
    echo "== The installed plugin in the stand-in game, the installed relay, a dashboard"
    cp "$stand_in" "$work/stand_in_game"
    chmod 755 "$work/stand_in_game"
    unshare -n -m bash -c '
      set -euo pipefail
      work=$1 port=$2 timeout_seconds=$3 here=$4
      ip link set lo up
      mount -t tmpfs -o mode=1777 kvrelay-shm /dev/shm
      as_player=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
      pids=()
      trap "kill \${pids[*]} 2>/dev/null || true; wait 2>/dev/null || true" EXIT
      "${as_player[@]}" "$work/stand_in_game" /usr/lib/kvrelay/kvrelay-telemetry.so --seconds "$timeout_seconds" \
        >"$work/game.out" 2>&1 </dev/null &
      pids+=($!)
      "${as_player[@]}" kvrelay >"$work/kvrelay_game.out" 2>&1 </dev/null &
      pids+=($!)
      if ! python3 "$here/tests/windows/dashboard_client.py" "$port" "$timeout_seconds" | tail -n 1; then
        echo "--- kvrelay output"; cat "$work/kvrelay_game.out"; echo "--- stand-in game output"; cat "$work/game.out"
        exit 1
      fi
    ' bash "$work" "$port" "$timeout_seconds" "$here" || fail "the installed plugin did not reach a dashboard"
  else
    echo "== The installed plugin in the stand-in game: skipped, no $stand_in (the tests' build has it)"
  fi

  echo "== The installed relay run as root keeps its identifier beside /usr/bin/kvrelay"
  unshare -n -m bash -c '
    set -euo pipefail
    identifier=$1/fg34h256gw34h34hq.dat
    mount -t tmpfs -o mode=1777 kvrelay-shm /dev/shm
    kvrelay >/dev/null 2>&1 </dev/null &
    pid=$!
    for ((i = 0; i < 600; i++)); do
      [[ -s $identifier ]] && break
      sleep 0.1
    done
    kill -TERM "$pid"
    wait "$pid"
    [[ -s $identifier ]]
  ' bash "$write_folder" || fail "the relay run as root kept no identifier in $write_folder"

  echo "== The user unit under a user's service manager, with and without an options file"
  # A systemd user manager of our own, in namespaces of its own (its network, its processes, its
  # /dev/shm), running the installed unit as a player's manager would. It starts only where the
  # system was booted with systemd, which it tells by /run/systemd/system: that folder is made on
  # a tmpfs of the namespace. The relay runs as root here, so this comes after the check of the
  # identifier that only root's relay keeps.
  unshare -m -n -p -f --mount-proc bash -c '
    set -euo pipefail
    work=$1 here=$2
    ip link set lo up
    mount -t tmpfs kvrelay-shm /dev/shm
    mount -t tmpfs kvrelay-systemd /run/systemd
    mkdir /run/systemd/system
    export HOME=$work/home XDG_RUNTIME_DIR=$work/user-runtime
    mkdir -p "$HOME/.config/kvrelay" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    /usr/lib/systemd/systemd --user --unit=basic.target >"$work/user-manager.log" 2>&1 </dev/null &
    manager=$!
    trap "kill $manager 2>/dev/null || true; wait $manager 2>/dev/null || true" EXIT
    wait_until() {  # a condition, for at most 20 s
      for ((i = 0; i < 200; i++)); do "$@" && return 0; sleep 0.1; done
      return 1
    }
    listening() { python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex((\"127.0.0.1\", $1)) != 0)"; }
    web_answers() { python3 -c "import urllib.request; urllib.request.urlopen(\"http://127.0.0.1:35080/api/telemetry\", timeout=5)"; }
    wait_until systemctl --user list-units --quiet >/dev/null 2>&1 ||
      { echo "the user manager did not start:"; cat "$work/user-manager.log"; exit 1; }

    echo "KVRELAY_OPTIONS=--web" >"$HOME/.config/kvrelay/options"
    systemctl --user start kvrelay
    wait_until web_answers || { echo "no web dashboard with --web in the options file"; exit 1; }
    listening 35000 || { echo "no dashboards port with --web in the options file"; exit 1; }
    echo "options file with --web: the relay serves the web dashboard on 35080 and the dashboards on 35000"

    rm "$HOME/.config/kvrelay/options"
    systemctl --user restart kvrelay
    wait_until listening 35000 || { echo "the relay does not listen without an options file"; exit 1; }
    ! listening 35080 || { echo "the web dashboard runs without an options file"; exit 1; }
    echo "no options file: the relay runs without options"

    # A wrong option ends the relay with its usage error (status 2), and the service stays
    # failed instead of waiting to start it again.
    echo "KVRELAY_OPTIONS=--bogus" >"$HOME/.config/kvrelay/options"
    systemctl --user restart kvrelay || true
    wait_until systemctl --user is-failed --quiet kvrelay || { echo "a wrong option did not fail the service"; exit 1; }
    [[ $(systemctl --user show -p ExecMainStatus --value kvrelay) == 2 ]] ||
      { echo "the relay did not end with its usage error"; exit 1; }
    echo "options file with a wrong option: the service fails with the usage error and is not started again"
    systemctl --user stop kvrelay || true

    # What players write besides the documented form: taken, with a note in the journal.
    # (each a printf format: \357\273\277 is the byte-order mark)
    for form in "export KVRELAY_OPTIONS=--web" "\357\273\277KVRELAY_OPTIONS=--web" "KVRELAY_OPTIONS=\"--web\""; do
      printf "$form\n" >"$HOME/.config/kvrelay/options"
      systemctl --user reset-failed kvrelay 2>/dev/null || true
      systemctl --user restart kvrelay
      wait_until web_answers || { echo "no web dashboard with the options file holding: $form"; exit 1; }
      systemctl --user stop kvrelay
    done
    echo "options file with export, a byte-order mark or quotes: taken"

    # An option that ends the relay at once, and a line that is not an options line: a usage error
    # that the service does not start again every 5 s.
    for form in "KVRELAY_OPTIONS=--check" "WEB=1"; do
      printf "%s\n" "$form" >"$HOME/.config/kvrelay/options"
      systemctl --user reset-failed kvrelay 2>/dev/null || true
      systemctl --user restart kvrelay || true
      wait_until systemctl --user is-failed --quiet kvrelay || { echo "$form did not fail the service"; exit 1; }
      [[ $(systemctl --user show -p ExecMainStatus --value kvrelay) == 2 ]] ||
        { echo "$form: the relay did not end with its usage error"; exit 1; }
      [[ $(systemctl --user show -p NRestarts --value kvrelay) == 0 ]] || { echo "$form: started again"; exit 1; }
    done
    echo "options file with --check or another line: the usage error, not started again"
    systemctl --user stop kvrelay || true
  ' bash "$work" "$here" || fail "the user unit did not take its options as documented"

  echo "== Debian package: purge"
  apt-get purge -y -q kvrelay >/dev/null
  installed_by_us=0
  if dpkg-query -W -f='${Status}\n' kvrelay 2>/dev/null | grep -qv "not-installed"; then
    fail "dpkg still knows kvrelay: $(dpkg -l kvrelay | tail -1)"
  fi
  for path in "${owned[@]}" "$write_folder"; do
    [[ ! -e $path ]] || fail "$path is left after the purge"
  done
  echo "purged: nothing of kvrelay is left"
}

# ---------------------------------------------------------------------------------------------
# The Windows stand-in for the game's plugin (tests/windows/block_writer.cpp), by its full path.
block_writer() {
  local writer=${KVRELAY_ZIP_BUILD_DIR:-build-package-windows}/tests/block_writer.exe
  if [[ ! -f $writer ]]; then
    # A package folder built without the tests has no block writer: build it in the Windows
    # stage's folder.
    KVRELAY_WINDOWS_BUILD_ONLY=1 bash scripts/windows-test.sh >/dev/null
    writer=${KVRELAY_WINDOWS_BUILD_DIR:-build-windows}/tests/block_writer.exe
  fi
  realpath "$writer"
}

test_zip() {
  echo "== Windows zip: build and contents"
  bash scripts/install-deps.sh wine
  bash scripts/package.sh zip
  zip=$here/dist/kvrelay-${version}-windows-x64.zip
  [[ -f $zip ]] || fail "no zip $zip"
  unpacked=$work/unpacked
  mkdir "$unpacked"
  unzip -q "$zip" -d "$unpacked"
  folder=$unpacked/kvrelay-${version}-windows-x64
  expected=$(printf '%s\n' README.txt THIRD-PARTY.txt kvmon.exe kvrelay-telemetry.dll kvrelay.exe kvsim.exe)
  [[ $(cd "$folder" && find . -type f | sed 's|^\./||' | sort) == "$expected" ]] ||
    fail "the zip holds $(cd "$folder" && find . -type f | tr '\n' ' '), not the three programs, the game's plugin, README.txt and THIRD-PARTY.txt"
  # The programs and the plugin must start from the folder alone: no DLL of the compiler's runtime.
  for exe in "$folder"/*.exe "$folder"/*.dll; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
    if grep -E 'libstdc|libgcc|libwinpthread' <<<"$dlls"; then
      fail "$(basename "$exe") needs the compiler's runtime DLLs"
    fi
  done
  grep -q $'\r$' "$folder/README.txt" || fail "README.txt does not have Windows line ends"
  # The notices of the libraries built into the programs: their holders and licence texts.
  for words in "Copyright (c) Project Nayuki" "Niels Lohmann" "winpthreads" \
    "Permission is hereby granted, free of charge" "POSSIBILITY OF SUCH DAMAGE"; do
    grep -q "$words" "$folder/THIRD-PARTY.txt" || fail "THIRD-PARTY.txt does not have '$words'"
  done

  echo "== Windows zip: the programs under Wine (own network namespace)"
  writer=$(block_writer)
  unshare -n bash -c '
    set -euo pipefail
    work=$1 folder=$2 writer=$3 port=$4 timeout_seconds=$5 here=$6
    ip link set lo up
    export WINEPREFIX=$work/wine WINEDEBUG=-all
    mkdir -p "$WINEPREFIX"
    unset DISPLAY WAYLAND_DISPLAY
    pids=()
    stop() {
      kill "${pids[@]}" 2>/dev/null || true
      for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
      pids=()
    }
    trap "stop; wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true" EXIT
    wineserver -p >/dev/null 2>&1 </dev/null
    wineboot -i >/dev/null 2>&1 </dev/null
    # Started from the unpacked folder, as a player double-clicks it there.
    cd "$folder"

    echo "kvrelay.exe from the zip, a Windows block writer, a Linux dashboard client"
    wine "$writer" "$timeout_seconds" >"$work/block_writer.out" 2>&1 </dev/null &
    pids+=($!)
    wine kvrelay.exe >"$work/kvrelay_exe.out" 2>&1 </dev/null &
    pids+=($!)
    if ! python3 "$here/tests/windows/dashboard_client.py" "$port" "$timeout_seconds" | tail -n 2; then
      echo "--- kvrelay.exe output"; cat "$work/kvrelay_exe.out"
      exit 1
    fi
    stop

    echo "kvrelay.exe, kvsim.exe demo and kvmon.exe from the zip, kvmon without a console"
    wine kvsim.exe demo --seconds "$timeout_seconds" >"$work/kvsim_exe.out" 2>&1 </dev/null &
    pids+=($!)
    wine kvrelay.exe >"$work/kvrelay_exe2.out" 2>&1 </dev/null &
    pids+=($!)
    if ! python3 "$here/tests/windows/dashboard_client.py" "$port" "$timeout_seconds" moving | tail -n 2; then
      echo "--- kvrelay.exe output"; cat "$work/kvrelay_exe2.out"; echo "--- kvsim.exe output"; cat "$work/kvsim_exe.out"
      exit 1
    fi
    # The live view, with standard output on a file: no console to take escape sequences.
    wine kvmon.exe --seconds 3 >"$work/kvmon_exe.out" 2>"$work/kvmon_exe.err" </dev/null
  ' bash "$work" "$folder" "$writer" "$port" "$timeout_seconds" "$here" || fail "the zip's programs did not work together under Wine"
  if grep -q $'\x1b' "$work/kvmon_exe.out"; then
    fail "kvmon.exe wrote escape sequences without a console: $(od -c "$work/kvmon_exe.out" | head -5)"
  fi
  grep -q "frames/s" "$work/kvmon_exe.out" || fail "kvmon.exe showed no view: $(cat "$work/kvmon_exe.out" "$work/kvmon_exe.err")"
  echo "kvmon.exe without a console: $(grep -c 'frames/s' "$work/kvmon_exe.out") plain views, no escape sequences"
}

# ---------------------------------------------------------------------------------------------
test_installer() {
  local started=$SECONDS
  echo "== Windows installer: build"
  bash scripts/install-deps.sh wine
  bash scripts/package.sh installer
  setup=$here/dist/kvrelay-${version}-windows-x64-setup.exe
  [[ -f $setup ]] || fail "no installer $setup"
  # A 64-bit program: Windows on x64 is the target, and this Wine starts no 32-bit program.
  x86_64-w64-mingw32-objdump -f "$setup" | grep -q 'file format pei-x86-64' ||
    fail "the installer is not a 64-bit Windows program"
  stage=$(realpath "${KVRELAY_ZIP_BUILD_DIR:-build-package-windows}/packaging/installer-stage")
  writer=$(block_writer)
  # Wine's netsh has no firewall: a stand-in that logs what it is asked takes its place.
  stand_in=$work/command_stand_in.exe
  x86_64-w64-mingw32-gcc-posix -O1 -Wall -Wextra -Werror -o "$stand_in" tests/windows/command_stand_in.c

  echo "== Windows installer: installed, run and uninstalled under Wine (own network namespace)"
  unshare -n bash tests/windows/installer_test.sh "$setup" "$stage" "$writer" "$stand_in" "$work" "$version" ||
    fail "the installer did not install, run or uninstall as it should under Wine"
  echo "Windows installer: tested in $((SECONDS - started)) s"
}

for part in $parts; do
  case $part in
    deb) test_deb ;;
    zip) test_zip ;;
    installer) test_installer ;;
    *) fail "unknown part '$part' (deb, zip or installer)" ;;
  esac
done

echo "package-test.sh: passed"
