#!/bin/sh
# Runs the given command in network and mount namespaces of its own: only a loopback interface
# (up), a fresh /dev/shm and a fresh /run. Fixed ports and shared-memory names then meet nothing
# else on the machine, and the relay finds no system message bus, so its web page is never
# announced on the machine's network (by its multicast DNS responder). Exits 77 (CTest: skipped)
# where the namespaces cannot be made (not root).
#
#   run_isolated.sh [--lan] COMMAND [ARGUMENT...]
#
# --lan also gives the namespace a local network as a home computer has one: an adapter kv0 (one
# end of a veth pair) with the leased address 10.77.0.5/24 and a default route through
# 10.77.0.1, so that the relay announces 10.77.0.5.
lan=true
if [ "${1:-}" = --lan ]; then
  shift
  lan='ip link add kv0 type veth peer name kv1 && ip link set kv0 up && ip link set kv1 up &&
    ip addr add 10.77.0.5/24 dev kv0 valid_lft 3600 preferred_lft 3600 &&
    ip route add default via 10.77.0.1 dev kv0'
fi
unshare -n -m true 2>/dev/null || exit 77
exec unshare -n -m sh -c 'ip link set lo up && '"$lan"' && mount -t tmpfs tmpfs /dev/shm &&
  mount -t tmpfs tmpfs /run && unset DBUS_SYSTEM_BUS_ADDRESS && exec "$@"' sh "$@"
