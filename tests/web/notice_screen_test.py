#!/usr/bin/env python3
"""The notice for a player whose dashboard does not connect, as the player sees it: the relay runs
in a tmux window, the game's block appears only after the notice's delay, and the window is read
with capture-pane once the status area has been drawn again and again below and around it.

  notice_screen_test.py KVRELAY KVSIM

In every layout (80x24 without --web, where the status area starts with the notice; 100x30 and
120x40 with --web, where the area is drawn before the notice and, at 120x40, a QR code stands above
it) the notice is on the screen whole, in the status area's last rows, and nothing covers it; a
dashboard that connects then takes it back. Each wait is bounded and ended by its condition.

Run it where the relay's fixed ports and block name meet nothing else, with a LAN address (ctest
runs it through run_isolated.sh --lan: 10.77.0.5).
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import terminal_picture  # noqa: E402
from console_code_test import BOUND, Window, row_of  # noqa: E402

NOTICE = ("No dashboard has connected yet. Enter 10.77.0.5 and port 35000 in the dashboard app; if it cannot "
          "connect, run kvrelay --check")


def notice_on(rows):
    """The notice as the screen shows it: its first row and the rows under it joined, or None."""
    first = row_of(rows, "No dashboard has connected yet.")
    if first < 0:
        return None
    return " ".join(row.strip() for row in rows[first:first + 2])


def main():
    relay_binary, kvsim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kvrelay-notice-screen-")
    windows = []
    try:
        program = os.path.join(work, "kvrelay")  # it keeps its files next to itself
        shutil.copy(relay_binary, program)
        env = dict(os.environ, LANG="C.UTF-8", TMUX_TMPDIR=work)
        env.pop("TMUX", None)
        relay_env = {"QUIBS_DEBUG_OUTPUT": "file:" + os.path.join(work, "relay.log"), "LANG": "C.UTF-8",
                     "LC_ALL": "", "LC_CTYPE": "", "KVRELAY_IDLE_NOTICE_MS": "300"}
        layouts = (("80x24", 80, 24, []), ("100x30 with --web", 100, 30, ["--web"]),
                   ("120x40 with --web and the QR code", 120, 40, ["--web"]))
        for name, columns, rows, options in layouts:
            subprocess.run([kvsim, "remove"], capture_output=True, timeout=BOUND)
            window = Window(work, name.split()[0], columns, rows, (relay_env, program, *options), env)
            windows.append(window)
            if options:
                window.wait_for("the status area", lambda r: row_of(r, "Waiting for ETS2") >= 0)
            else:
                window.wait_for("the banner", lambda r: row_of(r, "KV RELAY on IP") >= 0)
            # The game comes once the notice's delay has passed.
            subprocess.run([kvsim, "set", "ready=1", "speed=10"], check=True, capture_output=True, timeout=BOUND)
            screen = window.wait_for("the notice", lambda r: notice_on(r) == NOTICE)
            if options:
                # The area has found the block and is drawn again twenty times a second: the
                # notice must still be there, whole, under the area's other rows.
                screen = window.wait_for("the area's rows with the notice under them",
                                         lambda r: row_of(r, "Connected to ETS2 telemetry plugin") >= 0 and
                                         notice_on(r) == NOTICE)
            text = terminal_picture.text_rows(screen)
            notice_row = row_of(text, "No dashboard has connected yet.")
            for above in ("KV RELAY on IP 10.77.0.5", *(["Connected to ETS2 telemetry plugin"] if options else [])):
                assert 0 <= row_of(text, above) < notice_row, (name, above, "\n".join(text))
            # Never as wide as the window: a row that filled it would wrap onto the next.
            assert all(len(row) < columns for row in text[notice_row:notice_row + 2]), (name, text[notice_row:])
            print(f"{name}: the notice stands whole on rows {notice_row}-{notice_row + 1}")
            if options:
                with socket.create_connection(("127.0.0.1", 35000), timeout=BOUND):
                    window.wait_for("the notice taken back once a dashboard came",
                                    lambda r: row_of(r, "Client connected") >= 0 and notice_on(r) is None)
                print(f"{name}: a dashboard came and the notice went")
            window.close()
            windows.remove(window)
        print("notice screen test: passed")
        return 0
    finally:
        for window in windows:
            window.close()
        subprocess.run([kvsim, "remove"], capture_output=True, timeout=BOUND)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
