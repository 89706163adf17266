#!/usr/bin/env python3
"""Asks a relay started with --web (kvrelay.exe under Wine) for /api/telemetry until it shows a
ready block, as a Linux HTTP client on 127.0.0.1.

  web_client.py PORT TIMEOUT_SECONDS

Exits 0 once the answer is a connected snapshot with every value present, 1 when none came in
time. Each request and the whole wait are bounded.
"""

import http.client
import json
import sys
import time


def main():
    port, limit = int(sys.argv[1]), float(sys.argv[2])
    deadline = time.monotonic() + limit
    last = None
    while time.monotonic() < deadline:
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            connection.request("GET", "/api/telemetry")
            response = connection.getresponse()
            body = response.read()
            connection.close()
            last = f"{response.status} {body[:300]!r}"
            if response.status == 200 and response.getheader("Content-Type") == "application/json":
                doc = json.loads(body)
                values = doc.get("telemetry")
                if doc.get("state") == "connected" and values and values.get("ready") is True:
                    print(f"web client: /api/telemetry from the relay: speed {values['speed']} km/h, "
                          f"gear {values['gear']}, {len(values)} values")
                    return 0
        except (OSError, ValueError, http.client.HTTPException) as error:
            last = repr(error)
        time.sleep(0.5)
    print(f"web client: no connected snapshot on port {port} within {limit} s (last: {last})", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
