#!/usr/bin/env bash
# The Windows installer under Wine, as a player and an administrator use it; called by
# scripts/package-test.sh inside a network namespace of its own (unshare -n), as root.
#
#   installer_test.sh SETUP.exe STAGE BLOCK_WRITER.exe STAND_IN.exe WORK VERSION
#
# STAGE is the folder the installer was packed from (its files must arrive unchanged);
# STAND_IN.exe is command_stand_in.c built for Windows. Everything goes into WORK: a Wine prefix
# and a home folder of the test's own, so nothing reaches the machine's own Wine or menus.
#
#   1. A silent install (/S) into Program Files: the files, the uninstall entry (reg query), the
#      Start menu shortcuts (read from the .lnk files), no start at sign-in, the telemetry plugin
#      registered with both games (under their Plugins keys in the registry's 64-bit view, one of
#      them not there before), and the firewall and folder commands it ran (Wine's netsh has no
#      firewall: the prefix's netsh.exe and icacls.exe are stand-ins that log their command
#      lines). The relay is then started the way a player starts it, through its Start menu entry
#      "kvrelay with browser dashboard", with a Windows block writer: a Linux dashboard gets its
#      frames, a Linux HTTP client its /api/telemetry, and the relay keeps its identifier in the
#      write folder Setup made. Then the silent
#      uninstall, with its command from the uninstall entry: files, shortcuts, entry, the plugin's
#      registrations and the firewall rules must be gone.
#   2. A silent install with /AUTOSTART and /D= into a folder that already holds a file of someone
#      else's; installed again without options (an update), which must stay in that folder and
#      keep the start at sign-in and the plugin's registrations; updates with /NOPLUGIN (none
#      left), without it (still none), over an install from before Setup asked about the plugin
#      (both games), and over one with a game unticked (that game stays without); then
#      uninstalled, which must leave the other file alone.
#
# Another tool's plugin is registered with Euro Truck Simulator 2 before the first install: every
# install, update and uninstall must leave it as it was.
set -euo pipefail

setup=$1 stage=$2 writer=$3 stand_in=$4 work=$5 version=$6
here=$(cd "$(dirname "$0")/../.." && pwd)
timeout_seconds=60
dashboard_port=35000
web_port=35080

fail() {
  echo "installer test: $*" >&2
  exit 1
}

ip link set lo up
export WINEPREFIX=$work/wine-installer WINEDEBUG=-all HOME=$work/home
# The stand-ins instead of Wine's own netsh and icacls; no menu entries on the Linux side.
export WINEDLLOVERRIDES="netsh.exe,icacls.exe=n;winemenubuilder.exe=d"
export KVRELAY_COMMAND_LOG='C:\commands.log'
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX" "$HOME"
drive_c=$WINEPREFIX/drive_c
command_log=$drive_c/commands.log
start_menu=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
ets2_plugins='HKLM\SOFTWARE\SCS Software\Euro Truck Simulator 2\Plugins'
ats_plugins='HKLM\SOFTWARE\SCS Software\American Truck Simulator\Plugins'
other_plugin='D:\Tools\fleet log\fleet-log.dll'

pids=()
stop() {
  kill "${pids[@]}" 2>/dev/null || true
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap 'stop; wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true' EXIT

wineboot -i >/dev/null 2>&1 </dev/null
# The first boot of a prefix leaves two service managers running (seen with this Wine), and a
# later shortcut then waits 10 s for the COM service that neither gives it. The prefix's server
# started again, persistent for the many short runs below, has one.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 </dev/null
cp "$stand_in" "$drive_c/windows/system32/netsh.exe"
cp "$stand_in" "$drive_c/windows/system32/icacls.exe"

# A Windows program started and waited for; Wine now and then fails to start one at all, which
# scripts/wine-run.sh turns into a retry.
run() { bash "$here/scripts/wine-run.sh" "$@" </dev/null; }

# The Linux path of a Windows path on drive C:.
unix_path() { printf '%s/%s' "$drive_c" "$(sed 's|^C:\\||; s|\\|/|g' <<<"$1")"; }

# Waits until a path is gone (the uninstaller runs on in a copy of itself after its first
# process has ended), at most timeout_seconds.
wait_gone() {
  local deadline=$((SECONDS + timeout_seconds))
  while [[ -e $1 ]]; do
    ((SECONDS < deadline)) || fail "$1 is still there $timeout_seconds s after the uninstaller started"
    sleep 0.2
  done
}

# check_files FOLDER [OTHER...]: the folder holds what Setup installs, each file as it was packed,
# and the OTHER files that were there before, nothing else.
check_files() {
  local folder=$1
  shift
  local listing expected
  listing=$(cd "$folder" && find . -mindepth 1 | sed 's|^\./||' | sort)
  expected=$(printf '%s\n' README.txt THIRD-PARTY.txt kvmon.exe kvrelay.exe kvsim.exe kvrelay-telemetry.dll \
    uninstall.exe writepath "$@" | sort)
  [[ $listing == "$expected" ]] || fail "$folder holds $(tr '\n' ' ' <<<"$listing"), not $(tr '\n' ' ' <<<"$expected")"
  for file in README.txt THIRD-PARTY.txt kvmon.exe kvrelay.exe kvsim.exe kvrelay-telemetry.dll; do
    cmp -s "$stage/$file" "$folder/$file" || fail "$folder/$file differs from the file packed"
  done
}

check_commands() {
  python3 "$here/tests/windows/check_commands.py" "$command_log" "$@" || fail "the $1 ran other commands than expected"
  : >"$command_log"
}

# check_shortcuts LINUX_FOLDER INSTALL_FOLDER SHOW NAME|TARGET|ARGUMENTS...: the folder holds
# exactly these shortcuts, each to TARGET in the install folder with ARGUMENTS, starting there,
# in a window shown as SHOW (1 normal, 7 minimized).
check_shortcuts() {
  python3 - "$here/tests/windows/shell_link.py" "$@" <<'EOF'
import glob, json, os, subprocess, sys
reader, links, folder, show, entries = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:]
files = sorted(glob.glob(os.path.join(links, "*.lnk")))
found = [json.loads(line) for line in subprocess.check_output([sys.executable, reader] + files).splitlines()]
wanted = []
for entry in sorted(entries):
    name, target, arguments = entry.split("|")
    wanted.append({"name": name + ".lnk", "target": folder + "\\" + target, "arguments": arguments,
                   "working_dir": folder, "show": show})
if found != wanted:
    print("found  %s\nwanted %s" % (found, wanted))
    sys.exit(1)
print("%s: %s" % (os.path.basename(links), ", ".join(entry.split("|")[0] for entry in sorted(entries))))
EOF
}

# plugin_values KEY: the values of a key in the registry's 64-bit view, one NAME|TYPE|DATA a line,
# sorted; nothing for a key that is not there.
plugin_values() {
  local listing status=0
  listing=$(run reg query "$1" /reg:64) || status=$?
  if ((status != 0)); then
    grep -q "Unable to find the specified registry key" <<<"$listing" || fail "reg query $1 failed: $listing"
    return 0
  fi
  sed -n 's/\r$//; s/^    \([^ ]*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1|\2|\3/p' <<<"$listing" | sort
}

# check_plugin ETS2 ATS: each game's Plugins key holds Setup's value, the full path of the DLL in
# the install folder given for the game, or no value of Setup's where the game is given as "-";
# the Euro Truck Simulator 2 key also holds the other tool's value, unchanged, and nothing else.
check_plugin() {
  local game key folder listing expected
  for game in "Euro Truck Simulator 2|$ets2_plugins|$1" "American Truck Simulator|$ats_plugins|$2"; do
    IFS='|' read -r game key folder <<<"$game"
    expected=()
    [[ $key != "$ets2_plugins" ]] || expected+=("fleet-log|REG_SZ|$other_plugin")
    [[ $folder == - ]] || expected+=("kvrelay-telemetry|REG_SZ|$folder\kvrelay-telemetry.dll")
    listing=$(plugin_values "$key")
    [[ $listing == "$(printf '%s\n' "${expected[@]}" | sort)" ]] ||
      fail "$game: $key holds '$(tr '\n' ' ' <<<"$listing")', not '${expected[*]}'"
  done
  registered() { [[ $1 == - ]] && echo "no plugin" || echo "$1\kvrelay-telemetry.dll"; }
  echo "plugin: Euro Truck Simulator 2 $(registered "$1"), American Truck Simulator $(registered "$2")"
}

check_gone() {
  local folder=$1
  wait_gone "$(unix_path "$folder")/uninstall.exe"
  check_plugin - -
  [[ ! -e "$start_menu/kvrelay" ]] || fail "the Start menu folder kvrelay is left: $(ls "$start_menu/kvrelay")"
  [[ ! -e "$start_menu/StartUp/kvrelay.lnk" ]] || fail "the start at sign-in is left"
  local keys
  keys=$(run reg query "$uninstall_key") || fail "reg query $uninstall_key failed: $keys"
  ! grep -qi '\\Uninstall\\kvrelay' <<<"$keys" || fail "the uninstall entry is left"
  check_commands uninstall "$folder"
}

# ---------------------------------------------------------------------------------------------
echo "installer: silent install into Program Files"
folder='C:\Program Files\kvrelay'
installed=$(unix_path "$folder")
# Another tool's plugin, registered with one game; the other game's key is not there yet, as for
# a game that is not installed.
run reg add "$ets2_plugins" /v fleet-log /t REG_SZ /d "$other_plugin" /f /reg:64 >/dev/null ||
  fail "could not register the other tool's plugin"
check_plugin - -
run "$setup" /S || fail "the silent install ended with status $?"
check_files "$installed"
check_plugin "$folder" "$folder"
[[ -z $(ls -A "$installed/writepath") ]] || fail "the write folder is not empty after the install"
check_commands install "$folder"

entry=$(run reg query "$uninstall_key\\kvrelay") || fail "no uninstall entry: $entry"
python3 - "$entry" "$version" "$folder" "$(du -sk --apparent-size "$installed" | cut -f1)" <<'EOF' || fail "the uninstall entry is not as expected"
import sys
entry, version, folder, size_kb = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
values = {}
for line in entry.splitlines():
    parts = line.strip().split(None, 2)
    if len(parts) == 3 and parts[1].startswith("REG_"):
        values[parts[0]] = (parts[1], parts[2])
wanted = {
    "DisplayName": ("REG_SZ", "kvrelay"),
    "DisplayVersion": ("REG_SZ", version),
    "Publisher": ("REG_SZ", "The kvrelay developers"),
    "InstallLocation": ("REG_SZ", folder),
    "DisplayIcon": ("REG_SZ", folder + "\\kvrelay.exe"),
    "UninstallString": ("REG_SZ", '"%s\\uninstall.exe"' % folder),
    "QuietUninstallString": ("REG_SZ", '"%s\\uninstall.exe" /S' % folder),
    "NoModify": ("REG_DWORD", "0x1"),
    "NoRepair": ("REG_DWORD", "0x1"),
}
ok = True
for name, value in wanted.items():
    if values.get(name) != value:
        print("%s is %s, not %s" % (name, values.get(name), value))
        ok = False
# The size "Installed apps" shows, in KB: what the folder holds.
kind, size = values.get("EstimatedSize", ("", "0"))
if kind != "REG_DWORD" or abs(int(size, 16) - size_kb) > size_kb // 10:
    print("EstimatedSize is %s %s, the folder holds %d KB" % (kind, size, size_kb))
    ok = False
print("uninstall entry: %s %s by %s, %d KB" % (values["DisplayName"][1], values["DisplayVersion"][1],
                                                values["Publisher"][1], int(size, 16)))
sys.exit(0 if ok else 1)
EOF

check_shortcuts "$start_menu/kvrelay" "$folder" 1 "kvrelay|kvrelay.exe|" \
  "kvrelay with browser dashboard|kvrelay.exe|--web" "kvmon|kvmon.exe|--retry" "README|README.txt|" ||
  fail "the Start menu entries are not as expected"
[[ ! -e "$start_menu/StartUp/kvrelay.lnk" ]] || fail "a silent install without /AUTOSTART starts kvrelay at sign-in"

echo "installer: the installed relay from its Start menu entry, a Windows block writer, Linux clients"
wine "$writer" "$timeout_seconds" >"$work/installer_block_writer.out" 2>&1 </dev/null &
pids+=($!)
# As a double click does: start opens the shortcut and returns.
run start "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\kvrelay\\kvrelay with browser dashboard.lnk" ||
  fail "the Start menu entry did not start"
python3 "$here/tests/windows/dashboard_client.py" "$dashboard_port" "$timeout_seconds" | tail -n 1 ||
  fail "no dashboard frames from the installed relay"
python3 "$here/tests/windows/web_client.py" "$web_port" "$timeout_seconds" | tail -n 1 ||
  fail "no /api/telemetry from the installed relay started with --web"
identifier=$installed/writepath/fg34h256gw34h34hq.dat
[[ $(stat -c %s "$identifier" 2>/dev/null) == 16 ]] || fail "the relay kept no identifier in its write folder"
echo "the relay keeps its identifier in $folder\\writepath"
run taskkill /f /im kvrelay.exe >/dev/null || fail "the relay could not be ended"
stop

echo "installer: silent uninstall"
run "$folder\\uninstall.exe" /S || fail "the silent uninstall ended with status $?"
check_gone "$folder"
wait_gone "$installed"
echo "uninstalled: no files, shortcuts, uninstall entry, plugin registrations or firewall rules left"

# ---------------------------------------------------------------------------------------------
echo "installer: silent install with /AUTOSTART into a folder of one's own, then an update"
folder='C:\Games\kv relay'
installed=$(unix_path "$folder")
mkdir -p "$installed"
echo "not the installer's" >"$installed/notes.txt"
# NSIS takes the rest of its command line after /D= as the folder, blanks included: handed to
# Wine as two words, the folder reaches Setup as an administrator types it, unquoted.
run "$setup" /S /AUTOSTART '/D=C:\Games\kv' 'relay' || fail "the silent install with /D= ended with status $?"
check_files "$installed" notes.txt
check_commands install "$folder"
check_shortcuts "$start_menu/StartUp" "$folder" 7 "kvrelay|kvrelay.exe|" ||
  fail "the start at sign-in is not kvrelay.exe in $folder, minimized"
check_plugin "$folder" "$folder"
run "$setup" /S || fail "the update ended with status $?"
[[ ! -e $(unix_path 'C:\Program Files\kvrelay') ]] || fail "the update went to Program Files, not to $folder"
check_files "$installed" notes.txt
check_shortcuts "$start_menu/StartUp" "$folder" 7 "kvrelay|kvrelay.exe|" ||
  fail "the update did not keep the start at sign-in"
check_plugin "$folder" "$folder"
check_commands install "$folder"
echo "installed into $folder, starting at sign-in, the plugin with both games; the update kept all of it"

echo "installer: updates with /NOPLUGIN, without it, over an install from before the plugin's page, with one game"
# update OPTIONS...: Setup again, silent, over the install in the folder.
update() {
  run "$setup" /S "$@" || fail "the update with '$*' ended with status $?"
  check_files "$installed" notes.txt
  check_commands install "$folder"
}
update /NOPLUGIN
check_plugin - -
update
check_plugin - -
# An install from before Setup asked about the plugin registered it with no game and left no
# answer in its uninstall entry: its update registers the plugin with both games, as a first
# install does.
run reg delete "$uninstall_key\\kvrelay" /v TelemetryPluginAsked /f >/dev/null ||
  fail "the uninstall entry does not say that Setup asked about the plugin"
update
check_plugin "$folder" "$folder"
# As a player who unticked American Truck Simulator leaves it (a silent install cannot untick one
# game): the update keeps each game as it was.
run reg delete "$ats_plugins" /v kvrelay-telemetry /f /reg:64 >/dev/null || fail "could not remove the value by hand"
update
check_plugin "$folder" -

# What a relay run by an administrator (who may write anywhere) leaves: a further copy's folder.
mkdir "$installed/writepath_1"
head -c 16 /dev/urandom >"$installed/writepath_1/fg34h256gw34h34hq.dat"
run "$folder\\uninstall.exe" /S || fail "the silent uninstall ended with status $?"
check_gone "$folder"
[[ $(cd "$installed" && find . -mindepth 1) == "./notes.txt" ]] ||
  fail "the uninstall left $(cd "$installed" && find . -mindepth 1 | tr '\n' ' ')in $folder, or took notes.txt"
echo "uninstalled: only the file that was there before is left"
