#!/usr/bin/env python3
"""The QR code of the web dashboard on the relay's console, as a player sees it: `kvrelay --web`
runs in a tmux window, the window is captured with its colours and drawn into an image
(terminal_picture.py), and zbarimg decodes the image.

  console_code_test.py KVRELAY [PICTURES-FOLDER]

Checks, each wait bounded and ended by its condition:
  1. at 120x40 the code is drawn under the address lines and decodes, on a dark and on a light
     terminal, to exactly the address of the web line; the banner, the announcement, the web line
     and the status area stay on the screen, the status area below the code;
  2. at 80x24 the code does not fit: one line says where to see it instead, and the announcement,
     the web line and the status area are on the screen;
  3. where the terminal cannot show UTF-8 (a locale without it) or colours (TERM=dumb), the line
     alone, and nothing of a code;
  4. without a terminal (standard output a file) neither the code nor the line.
With a second argument the captured windows are also written there as images, for a person.

Run it where the relay's fixed ports meet nothing else, with a LAN address for it to announce
(ctest runs it through run_isolated.sh --lan: 10.77.0.5).
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import terminal_picture  # noqa: E402

BOUND = 30.0  # seconds: generous bound on each wait
BLOCKS = ("\u2580", "\u2584", "\u2588")
WEB_LINE = re.compile(r"Web dashboard: open (http://[0-9.]+:[0-9]+/) in a browser\.")
SHORT_LINE = "QR code: open http://localhost:35080/ on this computer, or enlarge the window."
PLAIN_LINE = "QR code: open http://localhost:35080/ on this computer."


class Window:
    """A tmux server of the test's own (its own socket) with one window running a command."""

    def __init__(self, work, name, columns, rows, command, env):
        self.socket = os.path.join(work, f"tmux-{name}")
        self.columns, self.rows = columns, rows
        self.env = env
        settings, program = command[0], command[1:]
        self.tmux("new-session", "-d", "-x", str(columns), "-y", str(rows), "-s", "relay", "-c", work,
                  shlex.join(["exec", "env", *(f"{k}={v}" for k, v in settings.items()), *program]))

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-u", "-f", "/dev/null", "-S", self.socket, *arguments], env=self.env,
                              check=True, capture_output=True, timeout=BOUND).stdout.decode()

    def capture(self, colours):
        return self.tmux("capture-pane", "-p", "-N", *(["-e"] if colours else []), "-t", "relay")

    def wait_for(self, what, condition):
        deadline = time.monotonic() + BOUND
        screen = None
        while time.monotonic() < deadline:
            screen = terminal_picture.parse(self.capture(True), self.columns, self.rows)
            if condition(terminal_picture.text_rows(screen)):
                return screen
            time.sleep(0.1)
        rows = "\n".join(terminal_picture.text_rows(screen or []))
        raise AssertionError(f"{self.columns}x{self.rows}: never {what}; the window:\n{rows}")

    def close(self):
        """Ends the relay (its ports are free again once this returns), then the tmux server."""
        try:
            pid = int(self.tmux("display-message", "-p", "-t", "relay", "#{pane_pid}"))
            os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + BOUND
            while os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split()[2] != "Z":
                assert time.monotonic() < deadline, "the relay did not end"
                time.sleep(0.05)
        except (subprocess.CalledProcessError, ProcessLookupError, FileNotFoundError):
            pass  # ended already
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=BOUND)


def decode(image_path):
    result = subprocess.run(["zbarimg", "--quiet", "--raw", image_path], capture_output=True, timeout=BOUND)
    return result.stdout.decode().splitlines()


def row_of(rows, text):
    """The first row holding text, or -1."""
    return next((i for i, row in enumerate(rows) if text in row), -1)


def main():
    relay_binary = sys.argv[1]
    pictures = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix="kvrelay-console-code-")
    windows = []
    try:
        # The relay keeps its files next to itself: a copy in the temporary folder.
        program = os.path.join(work, "kvrelay")
        shutil.copy(relay_binary, program)
        env = dict(os.environ, LANG="C.UTF-8", TMUX_TMPDIR=work)
        env.pop("TMUX", None)
        relay_env = {"QUIBS_DEBUG_OUTPUT": "file:" + os.path.join(work, "relay.log"), "LANG": "C.UTF-8",
                     "LC_ALL": "", "LC_CTYPE": ""}

        def start(name, columns, rows, extra_env=None):
            window = Window(work, name, columns, rows, ({**relay_env, **(extra_env or {})}, program, "--web"), env)
            windows.append(window)
            return window

        def stop(window):
            window.close()
            windows.remove(window)

        # 1. Room enough: the code, between the address lines and the status area.
        window = start("wide", 120, 40)
        screen = window.wait_for("the code above the status area", lambda rows: row_of(rows, "Waiting for ETS2") >= 0)
        rows = terminal_picture.text_rows(screen)
        web = next(WEB_LINE.search(row) for row in rows if WEB_LINE.search(row))
        url = web.group(1)
        assert url == "http://10.77.0.5:35080/", url
        # The code's rows: those with cells in colours of their own (its quiet zones included).
        code_rows = [i for i, cells in enumerate(screen) if any(cell[2] is not None for cell in cells)]
        assert code_rows, "no code drawn:\n" + "\n".join(rows)
        first, last = code_rows[0], code_rows[-1]
        # 33 modules with the quiet zones: 17 rows one under the other.
        assert code_rows == list(range(first, first + 17)), code_rows
        for name in ("KVRELAY command line utility", "KV RELAY on IP 10.77.0.5, port: 35000.", "Web dashboard: open"):
            assert 0 <= row_of(rows, name) < first, (name, first, rows)
        status = row_of(rows, "Waiting for ETS2")
        assert last < status < window.rows, (last, status)
        assert SHORT_LINE not in rows and PLAIN_LINE not in rows
        for theme in terminal_picture.THEMES:
            image_path = os.path.join(pictures or work, f"console-code-120x40-{theme}.png")
            terminal_picture.render(screen, window.columns, theme).save(image_path)
            decoded = decode(image_path)
            assert decoded == [url], (theme, decoded)
            print(f"120x40 {theme} terminal: the code decodes to {decoded[0]}; rows {first}-{last}, "
                  f"status area on row {status}")
        stop(window)

        # 2. Too few rows: the line instead of the code; the rest of the screen stays.
        window = start("small", 80, 24)
        screen = window.wait_for("the status area", lambda rows: row_of(rows, "Waiting for ETS2") >= 0)
        joined = window.capture(False)  # wrapped lines as they stand on the screen
        rows = terminal_picture.text_rows(screen)
        assert not any(block in row for row in rows for block in BLOCKS), rows
        flat = "".join(row.ljust(window.columns) for row in rows)
        for text in ("KV RELAY on IP 10.77.0.5, port: 35000. Set these values to Kavira connection settings.",
                     f"Web dashboard: open {url} in a browser.", SHORT_LINE, "Waiting for ETS2"):
            assert text in flat, (text, joined)
        assert flat.index(SHORT_LINE) < flat.index("Waiting for ETS2")
        if pictures:
            terminal_picture.render(screen, window.columns, "dark").save(
                os.path.join(pictures, "console-code-80x24-dark.png"))
        print(f"80x24: no code; '{SHORT_LINE}' above the status area (row {row_of(rows, 'Waiting for ETS2')})")
        stop(window)

        # 3. A terminal that cannot show the code: the plain line alone.
        for what, extra in (("a locale without UTF-8", {"LANG": "C"}), ("TERM=dumb", {"TERM": "dumb"})):
            window = start("plain", 120, 40, extra)
            screen = window.wait_for(f"the line for {what}", lambda rows: row_of(rows, PLAIN_LINE) >= 0)
            rows = terminal_picture.text_rows(screen)
            assert not any(block in row for row in rows for block in BLOCKS), rows
            print(f"{what}: no code; '{PLAIN_LINE}'")
            stop(window)

        # 4. No terminal: neither.
        out_path = os.path.join(work, "relay.out")
        with open(out_path, "wb") as out:
            relay = subprocess.Popen([program, "--web"], cwd=work, env=dict(os.environ, **relay_env), stdout=out,
                                     stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + BOUND
            while b"Waiting for ETS2" not in open(out_path, "rb").read():
                assert time.monotonic() < deadline, "the relay never said it waits"
                time.sleep(0.05)
        finally:
            relay.terminate()
            relay.wait(timeout=BOUND)
        output = open(out_path, "rb").read().decode()
        assert "QR code" not in output and not any(block in output for block in BLOCKS), output
        assert f"Web dashboard: open {url} in a browser." in output
        print("standard output a file: no code, no line")
        print("console code test: passed")
        return 0
    finally:
        for window in windows:
            window.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
