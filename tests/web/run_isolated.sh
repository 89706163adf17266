#!/bin/sh
# Runs the given command in network and mount namespaces of its own: only a loopback interface
# (up), and a fresh /dev/shm. Fixed ports and shared-memory names then meet nothing else on the
# machine. Exits 77 (CTest: skipped) where the namespaces cannot be made (not root).
unshare -n -m true 2>/dev/null || exit 77
exec unshare -n -m sh -c 'ip link set lo up && mount -t tmpfs tmpfs /dev/shm && exec "$@"' sh "$@"
