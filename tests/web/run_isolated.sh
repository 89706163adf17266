#!/bin/sh
# Runs the given command in network and mount namespaces of its own: only a loopback interface
# (up), a fresh /dev/shm and a fresh /run. Fixed ports and shared-memory names then meet nothing
# else on the machine, and the relay finds no system message bus, so its web page is never
# announced on the machine's network (by its multicast DNS responder). Exits 77 (CTest: skipped)
# where the namespaces cannot be made (not root).
unshare -n -m true 2>/dev/null || exit 77
exec unshare -n -m sh -c 'ip link set lo up && mount -t tmpfs tmpfs /dev/shm && mount -t tmpfs tmpfs /run &&
  unset DBUS_SYSTEM_BUS_ADDRESS && exec "$@"' sh "$@"
