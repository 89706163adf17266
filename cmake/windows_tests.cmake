# The test files that the Windows build leaves out, each with its reason. Read by
# tests/CMakeLists.txt when building for Windows; the Linux build runs all of them.
#
# Platform tests exercise the POSIX implementations (shm_open, pseudo-terminals, signals,
# fork-based death tests, network namespaces); their Windows forms are the *_win32_test.cpp
# files beside them, and the cases that read the same on both are in *_common_test.cpp files,
# which both builds run. Other suites lose only the files that need a POSIX-only helper; the few
# POSIX calls the remaining files make have Windows stand-ins in tests/support/posix_shim_win32.h
# and tests/support/win32/.
set(KVRELAY_WINDOWS_SKIPPED_TESTS
  # POSIX implementations of the platform seam; see the *_win32_test.cpp forms.
  platform/console_test.cpp          # pseudo-terminal, signals
  platform/debug_output_test.cpp     # syslog, fork-based death tests, setenv
  platform/file_handle_test.cpp      # POSIX permission bits (sys/stat.h)
  platform/host_name_test.cpp        # /proc/sys/kernel/hostname, UTS namespaces
  platform/known_folders_test.cpp    # XDG user-dirs file
  platform/module_path_test.cpp      # /proc/self/exe, '/' separator
  platform/named_mutex_test.cpp      # fork, abstract Unix sockets
  platform/net_adapters_test.cpp     # rtnetlink, network namespaces
  platform/registry_test.cpp         # POSIX has no registry: every value is missing
  platform/program_arguments_test.cpp  # argv's bytes; the Windows form is run end to end (e2e/plugin_install_win32_test.cpp)
  platform/program_run_test.cpp      # posix_spawn: nothing on Windows runs programs
  platform/service_announcer_test.cpp  # avahi-daemon on a bus of its own, namespaces
  platform/shared_memory_test.cpp    # shm_open, shrinking and unlinking objects
  platform/socket_test.cpp           # fcntl, rlimits, TCP keepalive options, errno codes
  platform/stop_request_test.cpp     # POSIX signals sent to the test process
  platform/thread_id_test.cpp        # gettid equals getpid on the main thread
  platform/writable_shared_memory_test.cpp  # shm_open, growing and unlinking objects
  core/storage_locations_test.cpp    # pictures folder from $HOME and the XDG user-dirs file (setenv)
  app/storage_instances_test.cpp     # pseudo-terminal and signals around child processes
  network/bluetooth_test.cpp         # BlueZ stand-in on a D-Bus test bus
  network/local_address_test.cpp     # network namespaces
  network/network_test.cpp           # OpenSSL error queue (no TLS in the Windows build)
  network/outbound_test.cpp          # network namespaces
  network/tls_test.cpp               # openssl s_server (no TLS in the Windows build)
  addresses/addresses_line_namespace_test.cpp  # network namespaces
  console/console_output_terminal_test.cpp     # fork: a child writing to a pipe
  relay/ets2_plugin_reader_block_test.cpp      # POSIX shared memory removed, replaced or shrunk under the reader
  relay/ets2_plugin_reader_terminal_test.cpp   # pseudo-terminal
  relay/tcp_ip_terminal_test.cpp               # pseudo-terminal
  e2e/kvrelay_test.cpp               # pseudo-terminal, namespaces; see scripts/windows-test.sh
  e2e/web_announcement_test.cpp      # avahi-daemon, namespaces; see scripts/windows-test.sh
  e2e/game_plugin_test.cpp           # the Linux relay and the .so; scripts/windows-test.sh runs the DLL end to end
  check/firewall_probe_test.cpp                # nftables rules in network namespaces, setuid
  check/netfilter_findings_namespace_test.cpp  # nftables rules in network namespaces
  e2e/kvrelay_check_test.cpp         # fork, pseudo-terminal, namespaces; kvrelay.exe --check runs in scripts/windows-test.sh
  e2e/plugin_install_test.cpp        # HOME's Steam folders, mounts, fork; see e2e/plugin_install_win32_test.cpp
  fault/relay_fault_test.cpp         # namespaces, /proc, signals to the relay process
  fault/surroundings_test.cpp        # namespaces, limits, users, /proc, signals to the relay process
  tools/kvsim_test.cpp               # runs kvsim as a child process (fork), POSIX shared memory, signals
  web/web_server_test.cpp            # poll(POLLRDHUP); kvrelay.exe --web is tested end to end in scripts/windows-test.sh
  web/web_server_stream_test.cpp     # the same, and the web client (tests/support/web_client.h), which Windows does not build
  tools/kvmon_test.cpp               # runs kvmon as a child process (fork) on a pseudo-terminal, signals
  plugin/shared_block_test.cpp       # /dev/shm of its own, fork, /proc; see plugin/shared_block_win32_test.cpp
  plugin/plugin_library_test.cpp     # nm and readelf on the .so; scripts/windows-test.sh reads the DLL's tables
)

# Shared helpers that exist only on POSIX (fork, pseudo-terminals, namespaces); helpers with a
# Windows form are replaced by their *_win32.cpp file.
set(KVRELAY_WINDOWS_SKIPPED_SUPPORT
  child_process.cpp
  local_responder.cpp
  network_namespace.cpp
  process_isolation.cpp
  pseudo_terminal.cpp
  process_status.cpp
  relay_process.cpp
)

# Single test cases of suites that otherwise run on Windows, which CTest lists as disabled there
# (a parameterised case is named without its parameter text). Each fails under Wine for a reason
# that is Wine's, not the engine's, or tests Linux itself.
set(KVRELAY_WINDOWS_DISABLED_TESTS
  # Under Wine a file removed while open stays openable by name until its last handle closes
  # (Windows 10 and later remove the name at once, as POSIX does).
  FileTest.CloneStartsAtTheSamePositionAndReadsOnItsOwn
  FileTest.CloningAFileBeingWrittenKeepsItsContents
  # Count the Linux process's descriptors in /proc/self/fd, which Wine's own threads also use.
  FileTest.OpeningAgainReplacesTheHandle
  FileTest.DestructionClosesTheHandle
  # Provokes a failed thread creation with an address-space limit (setrlimit), which Windows
  # does not have.
  IThreadDeathTest.CreationFailureRaisesResourceUnavailable
  # Needs the new connection to get the socket value just freed, as POSIX hands out the lowest
  # free descriptor; Windows socket handles are not reused that way.
  ServerTest.SocketValueReusedBeforeTheEndWasProcessedReplacesTheOldClient
  # Wine keeps mapping sizes in whole pages: a view of 253 bytes of a 100-byte mapping is made
  # (Windows refuses it).
  CheckProbesTest.ABlockTooSmallCannotBeRead
  # Wine closes a socket with SO_LINGER 0 in order (FIN) rather than with a reset, so the
  # engine sees ClosedByPeer where a reset gives Failed.
  Ends/ServerEndTest.PeerEndIsReportedAndTheClientRemoved/Reset
  ServerTest.AResetConnectionEndsAsFailedWithTheSystemsReason
  Ends/ClientEndTest.PeerEndIsReportedOnBothThreadsAndTheWorkerJoined/Reset
  # The address parser that the Host check asks through Asio (WSAStringToAddress) reads the short
  # form "127.1" as 127.0.0.1, where Linux's (inet_pton) takes it for a name.
  HostCheckTest.AShortIPv4AddressIsAName
)
