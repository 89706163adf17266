#!/usr/bin/env python3
"""Checks the commands that the Windows installer or its uninstaller ran, for the installer's test.

Under Wine, the test's prefix has a stand-in (command_stand_in.c) as netsh.exe and icacls.exe that
logs each command line; this reads that log and compares it with what Setup must ask Windows for:

  install    icacls grants the built-in Users group (S-1-5-32-545) change rights on the relay's
             write folder; then, for each firewall rule, a delete of the rule's name (an earlier
             install's) followed by an add: inbound, allow, kvrelay.exe in the install folder only,
             TCP, its one port, remote addresses of the local subnet only, every profile, enabled.
  uninstall  the two rules deleted by name, and nothing else.

Every command must run the system's own program by its full path.

Usage: check_commands.py LOG install|uninstall INSTALL_FOLDER
"""
import shlex
import sys

SYSTEM32 = "C:\\windows\\system32\\"
RULES = [("kvrelay dashboards (TCP 35000)", "35000"), ("kvrelay web dashboard (TCP 35080)", "35080")]


def parse(line):
    words = shlex.split(line)
    options = {}
    for word in words[1:]:
        if "=" in word:
            key, value = word.split("=", 1)
            if key in options:
                raise ValueError("%s given twice in: %s" % (key, line))
            options[key] = value
    return words, options


def delete_rule(name):
    return ([SYSTEM32 + "netsh.exe", "advfirewall", "firewall", "delete", "rule"], {"name": name, "dir": "in"})


def expected(phase, folder):
    if phase == "uninstall":
        return [delete_rule(name) for name, _ in RULES]
    commands = [([SYSTEM32 + "icacls.exe", folder + "\\writepath", "/grant", "*S-1-5-32-545:(OI)(CI)M"], {})]
    for name, port in RULES:
        commands.append(delete_rule(name))
        commands.append(([SYSTEM32 + "netsh.exe", "advfirewall", "firewall", "add", "rule"], {
            "name": name, "dir": "in", "action": "allow", "program": folder + "\\kvrelay.exe",
            "protocol": "TCP", "localport": port, "remoteip": "localsubnet", "profile": "any",
            "enable": "yes"}))
    return commands


def main():
    log, phase, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(log, encoding="utf-8") as file:
        lines = [line.rstrip("\n") for line in file if line.strip()]
    wanted = expected(phase, folder)
    if len(lines) != len(wanted):
        print("%s: %d commands ran, %d expected:\n%s" % (phase, len(lines), len(wanted), "\n".join(lines)))
        return 1
    for line, (words, options) in zip(lines, wanted):
        got_words, got_options = parse(line)
        positional = [word for word in got_words if "=" not in word]
        if positional != words:
            print("%s: ran %s\n  expected the command %s" % (phase, line, words))
            return 1
        # A rule that is added says what it is for, in Windows Firewall's own list.
        if "add" in words:
            if not got_options.pop("description", ""):
                print("%s: the rule has no description: %s" % (phase, line))
                return 1
        if got_options != options:
            print("%s: ran %s\n  expected the options %s" % (phase, line, options))
            return 1
    print("%s: the %d expected commands ran, in order" % (phase, len(lines)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
