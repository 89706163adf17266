#!/usr/bin/env python3
"""The browser dashboard in a real browser: headless Chromium opens the page of a running
`kvrelay --web` while `kvsim set` writes the telemetry block.

  browser_page_test.py KVRELAY KVSIM [SCREENSHOT.png]

Checks, each wait bounded and ended by its condition:
  0. without --web no port is opened and the banner has no web line; with it, the line that says
     where to open the page follows the address line; a bad PORT is refused;
  1. the page shows 99.7 km/h and gear 6 for speed=27.7 m/s, gear=6;
  2. it shows the new values after a change (gear 7, 50.0 km/h), pushed by the live stream;
  3. when the relay stops, it says that the stream is broken (and keeps trying to reconnect).
The JSON API agrees with the page on the same block (http.client, a real HTTP client).

Run it where the relay's fixed port and block name meet nothing else (ctest runs it in network
and mount namespaces of its own, see tests/CMakeLists.txt). The browser is driven through its
DevTools protocol over a pipe (--remote-debugging-pipe): standard library only, no port.
With a third argument it also writes a phone-sized screenshot of the page there (for the README).
"""

import fcntl
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

WEB_PORT = 35080
BOUND = 30.0  # seconds: generous bound on each wait


class Browser:
    """Headless Chromium driven over the DevTools pipe (fd 3 in, fd 4 out, NUL-separated JSON)."""

    def __init__(self, profile, width=390, height=844):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The browser reads commands on its fd 3 and writes answers on its fd 4. Moved out of the
        # way first, so that neither end is overwritten by the other's dup2.
        def child_fds():
            read_end = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            write_end = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)
        self.process = subprocess.Popen(
            ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--disable-extensions", "--remote-debugging-pipe",
             f"--user-data-dir={profile}", f"--window-size={width},{height}", "about:blank"],
            pass_fds=(3, 4), preexec_fn=child_fds,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.pending = b""
        self.next_id = 0
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            for reply in self._read():
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise RuntimeError(f"{method}: {reply['error']}")
                    return reply.get("result", {})
        raise TimeoutError(method)

    def _read(self):
        chunk = os.read(self.from_browser, 1 << 16)
        if not chunk:
            raise RuntimeError("the browser closed its DevTools pipe")
        self.pending += chunk
        *whole, self.pending = self.pending.split(b"\0")
        return [json.loads(m) for m in whole if m]

    def open(self, url, width, height):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": True})
        self.send("Page.enable")
        self.send("Page.navigate", {"url": url})

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result.get("result", {}).get("value")

    def wait_for(self, expression, what):
        deadline = time.monotonic() + BOUND
        value = None
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError(f"the page never showed {what} (last: {value!r})")

    def screenshot(self, path):
        import base64
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


def kvsim(binary, *assignments):
    subprocess.run([binary, "set", *assignments], check=True, stdout=subprocess.DEVNULL, timeout=BOUND)


def api(path):
    connection = http.client.HTTPConnection("127.0.0.1", WEB_PORT, timeout=BOUND)
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, json.loads(body)


def wait_for_text(path, text):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        with open(path, "rb") as out:
            if text.encode() in out.read():
                return
        time.sleep(0.05)
    raise AssertionError(f"{text!r} never appeared in {path}")


def shown(element_id, text):
    return f"document.getElementById({element_id!r}).textContent === {text!r}"


def main():
    relay_binary, kvsim_binary = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    work = tempfile.mkdtemp(prefix="kvrelay-browser-")
    relay = None
    browser = None
    try:
        kvsim(kvsim_binary, "ready=1", "speed=27.7", "gear=6", "rpm=1450", "speed_limit=90",
              "fuel=512", "fuel_capacity=800", "fuel_range=1900", "water_temp=88", "oil_temp=96.5",
              "air_pressure=120", "battery=27.6", "odometer=183402", "throttle=0.42", "lights=1",
              "cruise_control=1", "cruise_speed=90", "wear_engine=0.08", "wear_wheels=0.15",
              "steering=-0.2")
        # The relay keeps its files next to itself: a copy in the temporary folder.
        shutil.copy(relay_binary, os.path.join(work, "kvrelay"))
        env = dict(os.environ, QUIBS_DEBUG_OUTPUT="file:" + os.path.join(work, "relay.log"))
        program = os.path.join(work, "kvrelay")

        # A port that is not one is refused before anything starts.
        bad = subprocess.run([program, "--web", "0"], cwd=work, env=env, capture_output=True, timeout=BOUND)
        assert bad.returncode == 2 and b"--web" in bad.stderr, bad

        # Without --web: the usual banner, no web line, and nothing listens on the web port.
        plain_out = os.path.join(work, "plain.out")
        with open(plain_out, "wb") as out:
            plain = subprocess.Popen([program], cwd=work, env=env, stdout=out, stderr=subprocess.DEVNULL)
        try:
            wait_for_text(plain_out, "Set these values to Kavira connection settings.")
            try:
                api("/api/status")
                raise AssertionError("a relay without --web answered on the web port")
            except ConnectionRefusedError:
                pass
        finally:
            plain.terminate()
            plain.wait(timeout=BOUND)
        with open(plain_out, "rb") as out:
            assert b"Web dashboard" not in out.read()

        relay_out = os.path.join(work, "relay.out")
        with open(relay_out, "wb") as out:
            relay = subprocess.Popen([program, "--web"], cwd=work, env=env, stdout=out,
                                     stderr=subprocess.DEVNULL)
        # The web line comes right after the address line.
        wait_for_text(relay_out, f":{WEB_PORT}/ in a browser.")
        with open(relay_out, "rb") as out:
            lines = out.read().decode(errors="replace").splitlines()
        at = next(i for i, line in enumerate(lines) if "Set these values to Kavira" in line)
        assert lines[at + 1].startswith("Web dashboard: open http://"), lines[at:at + 2]
        deadline = time.monotonic() + BOUND
        while True:  # the relay is up once its API answers with the block it read
            try:
                status, doc = api("/api/telemetry")
                if status == 200 and doc["state"] == "connected":
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise AssertionError("the relay's API never showed the block")
            time.sleep(0.1)
        assert doc["telemetry"]["speed"] == 99.7, doc
        assert doc["telemetry"]["gear"] == 6, doc

        browser = Browser(os.path.join(work, "profile"))
        browser.open(f"http://127.0.0.1:{WEB_PORT}/", 390, 844)
        browser.wait_for(shown("speed", "99.7") + " && " + shown("gear", "6"), "99.7 km/h in gear 6")
        assert browser.evaluate("!document.getElementById('notice').classList.contains('shown')")
        print("page: 99.7 km/h, gear 6")

        # A dashboard connects: the API and the page name it by its address.
        _, status = api("/api/status")
        dashboard = socket.create_connection(("127.0.0.1", status["dashboard_port"]), timeout=BOUND)
        peer = "127.0.0.1:%d" % dashboard.getsockname()[1]
        browser.wait_for(shown("dashboards", "dashboards: 1 (127.0.0.1)"), "the dashboard's address")
        _, status = api("/api/status")
        assert status["dashboards"] == 1 and status["dashboard_addresses"] == [peer], status
        print(f"page and API: dashboard {peer}")
        if screenshot:
            browser.wait_for(shown("state", "connected"), "the connected state")
            browser.screenshot(screenshot)
            print(f"screenshot: {screenshot}")

        kvsim(kvsim_binary, "speed=13.89", "gear=7")
        browser.wait_for(shown("speed", "50.0") + " && " + shown("gear", "7"), "50.0 km/h in gear 7")
        _, doc = api("/api/telemetry")
        assert doc["telemetry"]["speed"] == 50.0 and doc["telemetry"]["gear"] == 7, doc
        print("page: 50.0 km/h, gear 7 after the change")

        # Readable held either way and on a desktop: nothing wider than the screen, and the speed
        # and gear in view without scrolling.
        for name, width, height, mobile in (("phone held upright", 390, 844, True),
                                             ("phone held sideways", 844, 390, True),
                                             ("desktop", 1280, 800, False)):
            browser.send("Emulation.setDeviceMetricsOverride",
                         {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
            fits = browser.wait_for(
                f"document.documentElement.scrollWidth <= {width} && "
                "['speed', 'gear'].every(id => { const r = document.getElementById(id)"
                f".getBoundingClientRect(); return r.width > 0 && r.right <= {width} && r.bottom <= {height}; }})"
                " && 'fits'", f"a layout that fits a {name} ({width}x{height})")
            if screenshot:
                browser.screenshot(screenshot.replace(".png", f"-{width}x{height}.png"))
            print(f"layout: {name} {width}x{height} {fits}")

        relay.terminate()
        relay.wait(timeout=BOUND)
        relay = None
        dashboard.close()
        notice = browser.wait_for(
            "document.getElementById('notice').classList.contains('shown') && "
            "document.getElementById('notice').textContent", "the broken-stream notice")
        assert "Stream broken, reconnecting" in notice, notice
        print(f"page after the relay stopped: {notice}")
        print("browser page test: passed")
        return 0
    finally:
        if browser:
            browser.close()
        if relay:
            relay.kill()
            relay.wait()
        subprocess.run([kvsim_binary, "remove"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
