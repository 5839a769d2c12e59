# Shared by the session scripts: private services started under "$dir" and stopped, newest
# first, when the script exits. Source it, then call kivo_session_init first.

kivo_session_init() {
  here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
  dir=$(mktemp -d "${TMPDIR:-/tmp}/kivo-session.XXXXXX")
  # Tells tests that the services around them are this session's own, theirs to stop.
  export KIVO_TEST_SESSION="$dir"
  pids=()
  trap kivo_session_cleanup EXIT
  trap 'exit 130' INT TERM
}

kivo_session_cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}

# A session bus that starts no service on demand: tests see exactly what they started.
kivo_start_bus() {
  dbus-daemon --config-file="$here/dbus-session.conf" --nofork --nopidfile --address="unix:path=$dir/bus" \
    >"$dir/dbus.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$dir/bus" ] && break; sleep 0.05; done
  [ -S "$dir/bus" ] || { echo "session: the D-Bus daemon did not start" >&2; cat "$dir/dbus.log" >&2; return 1; }
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
}

# GNOME Keyring as the Secret Service on that bus, with an unlocked "login" collection kept in
# a folder of its own (never the user's keyrings).
kivo_start_keyring() {
  mkdir -p "$dir/keyring"
  printf 'kivo-test' | HOME="$dir/keyring" XDG_DATA_HOME="$dir/keyring" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
  pids+=($!)
  # A wrong start still exits 0 and a locked keyring answers lookups with nothing: prove it
  # works with a round trip before handing over.
  for _ in $(seq 100); do
    if printf 'probe' | secret-tool store --label=probe kivo-probe 1 2>/dev/null &&
      [ "$(secret-tool lookup kivo-probe 1 2>/dev/null)" = probe ]; then
      secret-tool clear kivo-probe 1
      return 0
    fi
    sleep 0.1
  done
  echo "session: the Secret Service did not come up" >&2
  cat "$dir/keyring.log" >&2
  return 1
}
