#!/usr/bin/env python3
"""The browser dashboard in a real browser: headless Chromium opens the page of a running
`kvrelay --web` while `kvsim set` writes the telemetry block.

  browser_page_test.py KVRELAY KVSIM [SCREENSHOT.png]

Checks, each wait bounded and ended by its condition:
  0. without --web no port is opened and the banner has no web line; with it, the line that says
     where to open the page follows the address line; a bad PORT is refused;
  1. while the relay waits (no block; then a block whose ready flag is zero) every value reads
     "–", every bar is empty and no flag is lit, and the header says what the relay waits for;
  2. the page shows 99.7 km/h and gear 6 for speed=27.7 m/s, gear=6;
  3. it shows the new values after a change (gear 7, 50.0 km/h), pushed by the live stream; the
     steering bar grows from the middle to the side turned to, and is empty straight ahead;
  4. the widest values the frames can carry stay inside their cards on a phone held either way
     and on a desktop;
  5. values go back to "–" when the block stops being ready and when it goes away;
  6. when the relay stops, it says that the stream is broken, keeps the last values dimmed and
     says how long ago they were updated, once a second; it connects again by itself;
  7. on the relay's own computer (127.0.0.1, localhost, and its own LAN address) the page shows
     the QR code of the web line's address with "Scan with your phone to open this dashboard
     there", and its screenshot decodes (zbarimg) to exactly that address; on another device the
     page shows no code, and the relay gives it none.
The JSON API agrees with the page on the same block (http.client, a real HTTP client).

Run it where the relay's fixed port and block name meet nothing else (ctest runs it in network
and mount namespaces of its own, see tests/CMakeLists.txt). The browser is driven through its
DevTools protocol over a pipe (--remote-debugging-pipe): standard library only, no port.

With a LAN (run_isolated.sh --lan: the relay's computer is 10.77.0.5 on kv0), the browser of
checks 1 to 6 runs as a phone would, on another device: a network namespace of its own that
holds kv1, the other end of the pair, as 10.77.0.9. Without one it runs on the relay's computer
and check 7 is skipped (the relay has no LAN address to encode).
With a third argument it also writes a phone-sized screenshot of the page there (for the README),
and beside it screenshots of each layout, with ordinary values and with the widest ones, and of
the phone-sized page while the relay waits and after the stream broke.
"""

import fcntl
import http.client
import json
import math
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

    def __init__(self, profile, width=390, height=844, prefix=()):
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
            [*prefix, "chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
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
        self.resize(width, height, True)
        self.send("Page.enable")
        self.send("Page.navigate", {"url": url})

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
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

    def resize(self, width, height, mobile):
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})

    def screenshot(self, path, whole_page=False):
        """The screen, or with whole_page the whole page however long it is."""
        import base64
        params = {"format": "png"}
        if whole_page:
            size = self.send("Page.getLayoutMetrics")["cssContentSize"]
            params.update(captureBeyondViewport=True,
                          clip={"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1})
        data = self.send("Page.captureScreenshot", params)["data"]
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


class Device:
    """Another device on the LAN: a network namespace of its own that holds kv1, the other end of
    the relay computer's veth pair, as 10.77.0.9. Programs run there through prefix."""

    ADDRESS = "10.77.0.9"

    def __init__(self):
        ours = os.readlink("/proc/self/ns/net")
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "infinity"])
        deadline = time.monotonic() + BOUND
        while os.readlink(f"/proc/{self.holder.pid}/ns/net") == ours:
            assert time.monotonic() < deadline, "the device's namespace was never made"
            time.sleep(0.01)
        self.prefix = ("nsenter", "-t", str(self.holder.pid), "-n")
        subprocess.run(["ip", "link", "set", "kv1", "netns", str(self.holder.pid)], check=True, timeout=BOUND)
        subprocess.run([*self.prefix, "sh", "-c", f"ip link set lo up && ip addr add {self.ADDRESS}/24 dev kv1 && "
                        "ip link set kv1 up"], check=True, timeout=BOUND)

    def close(self):
        self.holder.kill()
        self.holder.wait()


def decode(image_path):
    result = subprocess.run(["zbarimg", "--quiet", "--raw", image_path], capture_output=True, timeout=BOUND)
    return result.stdout.decode().splitlines()


# The QR panel: shown, with its text, and its code loaded.
PHONE_CODE_SHOWN = ("!document.getElementById('phone').hidden && document.getElementById('phone_code').complete"
                    " && document.getElementById('phone_code').naturalWidth > 0 && "
                    "document.querySelector('#phone p').textContent")


def kvsim(binary, *assignments):
    subprocess.run([binary, "set", *assignments], check=True, stdout=subprocess.DEVNULL, timeout=BOUND)


def api(path):
    connection = http.client.HTTPConnection("127.0.0.1", WEB_PORT, timeout=BOUND)
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, json.loads(body)


def api_state(state):
    """The relay's /api/telemetry once it reports this state (the relay may still be starting)."""
    deadline = time.monotonic() + BOUND
    doc = None
    while time.monotonic() < deadline:
        try:
            status, doc = api("/api/telemetry")
            if status == 200 and doc["state"] == state:
                return doc
        except OSError:
            pass
        time.sleep(0.1)
    raise AssertionError(f"the relay's API never showed the state {state} (last: {doc!r})")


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


def js_list(items):
    return json.dumps(list(items))


# A drive: what the page shows for it is checked below.
DRIVE = ("ready=1", "speed=27.7", "gear=6", "rpm=1450", "speed_limit=90", "fuel=512", "fuel_capacity=800",
         "fuel_range=1900", "water_temp=88", "oil_temp=96.5", "air_pressure=120", "battery=27.6",
         "odometer=183402", "throttle=0.42", "lights=1", "cruise_control=1", "cruise_speed=90",
         "wear_engine=0.08", "wear_wheels=0.15", "steering=-0.2")

# The widest text each value can take: the block's value that gives it, the value the frames carry
# (as the API reports it) and the page's text. Whole numbers wrap at the width of their slot, so -1
# gives the largest one; signed slots are widest at their most negative value.
EDGES = (  # field, block value, carried value, element, text
    ("odometer", "-1", 4294967295, "odometer", "4294967295"),
    ("rpm", "-1", 65535, "rpm", "65535"),
    ("speed", "1820.42", 6553.5, "speed", "6553.5"),
    ("speed_limit", "-1", 65535, "speed_limit", "65535"),
    ("cruise_speed", "-1", 65535, "cruise_speed", "65535"),
    ("gear", "254", 254, "gear", "254"),
    ("fuel", "-1", 65535, "fuel", "65535"),
    ("fuel_range", "-1", 65535, "fuel_range", "65535"),
    ("water_temp", "-32808", -32808, "water_temp", "-32808"),
    ("oil_temp", "-3376.85", -3376.8, "oil_temp", "-3376.8"),
    ("air_pressure", "-47526", -3276.8, "air_pressure", "-3276.8"),
    ("battery", "6553.5", 6553.5, "battery", "6553.5"),
    ("steering", "4.4467", -141.189, "steering", "-141.19"),
    ("throttle", "1.279", 127.5, "throttle", "128 %"),
    ("brake", "1.279", 127.5, "brake", "128 %"),
    ("clutch", "1.279", 127.5, "clutch", "128 %"),
    ("wear_engine", "1.279", 127.5, "wear_engine", "128 %"),
    ("wear_transmission", "1.279", 127.5, "wear_transmission", "128 %"),
    ("wear_cabin", "1.279", 127.5, "wear_cabin", "128 %"),
    ("wear_chassis", "1.279", 127.5, "wear_chassis", "128 %"),
    ("wear_wheels", "1.279", 127.5, "wear_wheels", "128 %"),
    # No frame carries the capacity: a single near the largest, which the page writes with three
    # significant digits rather than all of them.
    ("fuel_capacity", "3.4e38", 3.4e38, "fuel_capacity", "3.40e+38"),
)
FLAGS = ("parking_brake", "motor_brake", "lights", "cruise_control")

# Every element that shows a value of the block.
VALUE_IDS = ("speed", "speed_limit", "cruise_speed", "cruise_state", "gear", "rpm", "fuel", "fuel_capacity",
             "fuel_range", "water_temp", "oil_temp", "air_pressure", "battery", "odometer", "throttle",
             "brake", "clutch", "steering", "wear_engine", "wear_transmission", "wear_cabin",
             "wear_chassis", "wear_wheels")

# Nothing of a block on the page: every value "–", every bar empty, no flag lit. Answers what is
# still shown otherwise.
NOTHING_SHOWN = (
    "(() => { const left = " + js_list(VALUE_IDS) + ".filter(id => document.getElementById(id)"
    ".textContent !== '\u2013').map(id => id + '=' + document.getElementById(id).textContent);"
    " for (const fill of document.querySelectorAll('.bar > i'))"
    "   if (fill.getBoundingClientRect().width !== 0) left.push(fill.id + ' not empty');"
    " for (const lit of document.querySelectorAll('.flag.on')) left.push(lit.id + ' lit');"
    " return left; })()")

# Each line of text that leaves its card (inside its border), and each value wider than its box,
# with the document's overflow past the screen's width (WIDTH; a phone widens its layout for a
# page too wide).
OUTSIDE_CARDS = """(() => {
  const out = [];
  for (const card of document.querySelectorAll('.card')) {
    const box = card.getBoundingClientRect();
    const left = box.left + card.clientLeft, top = box.top + card.clientTop;
    const right = left + card.clientWidth, bottom = top + card.clientHeight;
    const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        if (r.left < left - 0.5 || r.right > right + 0.5 || r.top < top - 0.5 || r.bottom > bottom + 0.5)
          out.push(JSON.stringify(node.textContent) + ' at ' + [r.left, r.right].map(Math.round) +
                   ' outside ' + [left, right].map(Math.round));
      }
    }
    for (const value of card.querySelectorAll('.value'))
      if (value.scrollWidth > value.clientWidth) out.push(value.textContent + ' wider than its box');
  }
  const width = Math.max(innerWidth, document.documentElement.scrollWidth);
  if (width > WIDTH) out.push('page ' + width + ' px wide on a screen of WIDTH');
  return out;
})()"""

LAYOUTS = (("phone held upright", 390, 844, True),
           ("phone held sideways", 844, 390, True),
           ("desktop", 1280, 800, False))


def steering_fill(expected_left, expected_width):
    """The steering fill spans this share of its bar (0 to 1 from the bar's left edge)."""
    return ("(() => { const fill = document.getElementById('steering_bar').getBoundingClientRect();"
            " const bar = document.getElementById('steering_bar').parentNode.getBoundingClientRect();"
            f" return Math.abs(fill.left - bar.left - {expected_left} * bar.width) <= 1 &&"
            f" Math.abs(fill.width - {expected_width} * bar.width) <= 1; }})()")


def assert_nothing_shown(browser, state):
    left = browser.evaluate(NOTHING_SHOWN)
    assert left == [], f"{state}: the page still shows {left}"


def start_relay(program, work, env, relay_out):
    with open(relay_out, "wb") as out:
        return subprocess.Popen([program, "--web"], cwd=work, env=env, stdout=out, stderr=subprocess.DEVNULL)


def main():
    relay_binary, kvsim_binary = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    work = tempfile.mkdtemp(prefix="kvrelay-browser-")
    relay = None
    browser = None
    device = None
    try:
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

        # No block yet: the game is not running.
        relay_out = os.path.join(work, "relay.out")
        relay = start_relay(program, work, env, relay_out)
        # The web line comes right after the address line.
        wait_for_text(relay_out, f":{WEB_PORT}/ in a browser.")
        with open(relay_out, "rb") as out:
            lines = out.read().decode(errors="replace").splitlines()
        at = next(i for i, line in enumerate(lines) if "Set these values to Kavira" in line)
        assert lines[at + 1].startswith("Web dashboard: open http://"), lines[at:at + 2]
        web_url = lines[at + 1].split()[3]
        # Standard output is a file: no QR code, nor the line that stands for it on a terminal.
        assert not any("QR code" in line or "\u2580" in line or "\u2584" in line for line in lines), lines
        assert api_state("waiting")["telemetry"] is None

        # The page as a phone sees it: from another device where there is a LAN.
        with open("/proc/self/net/dev") as interfaces:  # this namespace's own (not /sys's)
            lan = any(line.strip().startswith("kv1:") for line in interfaces)
        if lan:
            device = Device()
            browser = Browser(os.path.join(work, "profile"), prefix=device.prefix)
            page_url = web_url
        else:
            browser = Browser(os.path.join(work, "profile"))
            page_url = f"http://127.0.0.1:{WEB_PORT}/"
        browser.open(page_url, 390, 844)
        waiting_header = (shown("state", "waiting for the game") +
                          " && document.getElementById('reason').textContent")
        reason = browser.wait_for(waiting_header, "the state of waiting for the block")
        assert "no telemetry block" in reason and "plugin is not installed" in reason, reason
        assert_nothing_shown(browser, "no block")
        if screenshot:
            browser.screenshot(screenshot.replace(".png", "-waiting.png"), whole_page=True)
        print(f"page without a block: {reason}")

        # The game writes its block but has not marked it ready: the values it holds are not live.
        kvsim(kvsim_binary, *DRIVE, "ready=0")
        assert api_state("not_ready")["telemetry"]["speed"] == 99.7
        reason = browser.wait_for(shown("state", "game found, not ready") +
                                  " && document.getElementById('reason').textContent",
                                  "the state of a block not ready")
        assert "waiting for its telemetry plugin to mark the values ready" in reason, reason
        assert_nothing_shown(browser, "block not ready")
        if screenshot:
            browser.screenshot(screenshot.replace(".png", "-not-ready.png"), whole_page=True)
        print(f"page with a block not ready: {reason}")

        kvsim(kvsim_binary, "ready=1")
        doc = api_state("connected")
        assert doc["telemetry"]["speed"] == 99.7, doc
        assert doc["telemetry"]["gear"] == 6, doc
        browser.wait_for(shown("speed", "99.7") + " && " + shown("gear", "6"), "99.7 km/h in gear 6")
        assert browser.evaluate("!document.getElementById('notice').classList.contains('shown') && "
                                "document.getElementById('reason').hidden")
        # Turned a fifth of the way to the left: the fill reaches from 40% of the bar to its middle.
        browser.wait_for(steering_fill(0.4, 0.1), "the steering bar from 40% to the middle")
        print("page: 99.7 km/h, gear 6, steering bar left of the middle")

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

        kvsim(kvsim_binary, "speed=13.89", "gear=7", "steering=0")
        browser.wait_for(shown("speed", "50.0") + " && " + shown("gear", "7"), "50.0 km/h in gear 7")
        _, doc = api("/api/telemetry")
        assert doc["telemetry"]["speed"] == 50.0 and doc["telemetry"]["gear"] == 7, doc
        browser.wait_for(steering_fill(0.5, 0), "an empty steering bar straight ahead")
        kvsim(kvsim_binary, "steering=0.5")
        browser.wait_for(steering_fill(0.5, 0.25), "the steering bar from the middle to 75%")
        print("page: 50.0 km/h, gear 7 after the change; steering bar empty straight ahead, right of it")

        # Readable held either way and on a desktop: nothing wider than the screen, and the speed
        # and gear in view without scrolling.
        for name, width, height, mobile in LAYOUTS:
            browser.resize(width, height, mobile)
            fits = browser.wait_for(
                f"document.documentElement.scrollWidth <= {width} && "
                "['speed', 'gear'].every(id => { const r = document.getElementById(id)"
                f".getBoundingClientRect(); return r.width > 0 && r.right <= {width} && r.bottom <= {height}; }})"
                " && 'fits'", f"a layout that fits a {name} ({width}x{height})")
            if screenshot:
                browser.screenshot(screenshot.replace(".png", f"-{width}x{height}.png"))
            print(f"layout: {name} {width}x{height} {fits}")

        # The widest values the frames carry, every flag lit: each stays inside its card, as they
        # arrive and after the screen turns.
        browser.resize(390, 844, True)
        browser.wait_for("innerWidth === 390", "the phone's width")
        kvsim(kvsim_binary, *(f"{field}={value}" for field, value, _, _, _ in EDGES),
              *(f"{name}=1" for name in FLAGS))
        deadline = time.monotonic() + BOUND
        while api("/api/telemetry")[1]["telemetry"]["odometer"] != 4294967295:
            assert time.monotonic() < deadline, "the relay never read the widest values"
            time.sleep(0.1)
        telemetry = api("/api/telemetry")[1]["telemetry"]
        for field, _, carried, _, _ in EDGES:
            assert math.isclose(telemetry[field], carried, rel_tol=1e-7, abs_tol=0.01), (field, telemetry[field])
        edge_texts = " && ".join(shown(element, text or repr(telemetry[field]))
                                 for field, _, _, element, text in EDGES)
        for name, width, height, mobile in LAYOUTS:
            browser.resize(width, height, mobile)
            browser.wait_for(edge_texts, f"the widest values at {width}x{height}")
            deadline = time.monotonic() + BOUND
            while (outside := browser.evaluate(OUTSIDE_CARDS.replace("WIDTH", str(width)))) != []:
                assert time.monotonic() < deadline, f"{name} {width}x{height}: text outside its card: {outside}"
                time.sleep(0.1)
            if screenshot:
                browser.screenshot(screenshot.replace(".png", f"-widest-{width}x{height}.png"), whole_page=True)
            print(f"widest values: {name} {width}x{height}, no text outside its card")
        browser.resize(390, 844, True)

        # The game stops marking its block ready, then closes: the values it left are not live.
        kvsim(kvsim_binary, "ready=0")
        browser.wait_for(shown("state", "game found, not ready"), "the state of a block not ready")
        browser.wait_for(f"{NOTHING_SHOWN}.length === 0", "no values once the block is not ready")
        kvsim(kvsim_binary, "ready=1")
        browser.wait_for(edge_texts, "the widest values again")
        subprocess.run([kvsim_binary, "remove"], check=True, stdout=subprocess.DEVNULL, timeout=BOUND)
        reason = browser.wait_for(waiting_header, "the state of waiting for the block")
        browser.wait_for(f"{NOTHING_SHOWN}.length === 0", "no values once the block is gone")
        print("page after the block stopped being ready and went away: no values")

        kvsim(kvsim_binary, *DRIVE)
        browser.wait_for(shown("speed", "99.7") + " && " + shown("gear", "6"), "99.7 km/h in gear 6")
        live_colour = browser.evaluate("getComputedStyle(document.getElementById('speed')).color")
        relay.terminate()
        relay.wait(timeout=BOUND)
        relay = None
        dashboard.close()
        notice = browser.wait_for(
            "document.getElementById('notice').classList.contains('shown') && "
            "document.getElementById('notice').textContent", "the broken-stream notice")
        assert "Stream broken, reconnecting" in notice, notice
        # The last values stay, in the dimmed colour of the labels, with their age.
        assert browser.evaluate(
            "document.body.classList.contains('stale') && " + shown("speed", "99.7") + " && " +
            shown("gear", "6") + " && " + shown("state", "no stream") + " && ['speed', 'gear', 'rpm']"
            ".every(id => getComputedStyle(document.getElementById(id)).color === "
            "getComputedStyle(document.querySelector('.card h2')).color)"), "the last values, dimmed"
        dimmed = browser.evaluate("getComputedStyle(document.getElementById('speed')).color")
        assert dimmed != live_colour, (dimmed, live_colour)
        age = browser.wait_for("(/^Values updated (\\d+) s ago\\.$/.exec(document.getElementById('age')"
                               ".textContent) || [])[1]", "the age of the last values")
        later = browser.wait_for("(/^Values updated (\\d+) s ago\\.$/.exec(document.getElementById('age')"
                                 f".textContent) || [])[1] > {age} && document.getElementById('age')"
                                 ".textContent", "the age of the last values counting up")
        print(f"page after the relay stopped: {notice} (values {dimmed}, not {live_colour}); then {later!r}")
        if screenshot:
            browser.screenshot(screenshot.replace(".png", "-stale.png"), whole_page=True)

        # The relay is back: the stream opens again by itself and the values are live.
        relay = start_relay(program, work, env, relay_out)
        browser.wait_for("!document.body.classList.contains('stale') && "
                         "!document.getElementById('notice').classList.contains('shown') && " +
                         shown("state", "connected") + " && " + shown("speed", "99.7"),
                         "live values once the relay is back")
        assert browser.evaluate(f"getComputedStyle(document.getElementById('speed')).color === {live_colour!r}")
        print("page after the relay started again: live values")

        # The QR code: on the relay's own computer only.
        if device is None:
            print("QR code: skipped, no LAN here (run through run_isolated.sh --lan)")
        else:
            assert web_url == "http://10.77.0.5:35080/", web_url
            # On the other device: no code, and the relay gives none.
            assert browser.evaluate("document.getElementById('phone').hidden"), "a code on another device"
            status = browser.evaluate("fetch('/qr.svg').then(reply => reply.status)")
            assert status == 404, status
            print(f"QR code on another device ({Device.ADDRESS}): none shown, /qr.svg {status}")
            browser.close()
            browser = Browser(os.path.join(work, "profile-computer"), 1280, 800)
            for url in (f"http://127.0.0.1:{WEB_PORT}/", f"http://localhost:{WEB_PORT}/", web_url):
                browser.open(url, 1280, 800)
                caption = browser.wait_for(PHONE_CODE_SHOWN, f"the QR code at {url}")
                assert caption == "Scan with your phone to open this dashboard there", caption
                image = (screenshot.replace(".png", "-qr-code.png") if screenshot and "127.0.0.1" in url
                         else os.path.join(work, "qr-code.png"))
                browser.screenshot(image)
                decoded = decode(image)
                assert decoded == [web_url], (url, decoded)
                print(f"QR code at {url} on the relay's computer: shown, decodes to {decoded[0]}")
        print("browser page test: passed")
        return 0
    finally:
        if browser:
            browser.close()
        if device:
            device.close()
        if relay:
            relay.kill()
            relay.wait()
        subprocess.run([kvsim_binary, "remove"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
