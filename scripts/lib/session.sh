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

# Started as root, runs the calling script again, the command included, as the unprivileged user
# $1 (created when missing), who must be able to read the command and the build tree; what the
# command writes to $KIVO_ARTIFACTS goes through a folder of the user's, copied out at the end.
# Exits with the command's status. For compositors that refuse root or that a sandbox keeps from
# running as root.
#   [ "$(id -u)" = 0 ] && kivo_rerun_as USER "$0" "$@"
kivo_rerun_as() {
  local user=$1 script=$2 name
  shift 2
  name=$(basename "$script")
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --user-group --create-home --home-dir "/var/lib/$user" --shell /usr/sbin/nologin "$user"
  fi
  # The user reads the command, the scripts and the files named after `--`.
  local f
  for f in "$script" "$@"; do
    case "$f" in /*) ;; *) continue ;; esac
    [ -e "$f" ] || continue
    runuser -u "$user" -- test -r "$f" || {
      echo "$name: $user cannot read $f: make its folders readable (chmod o+rX)" >&2
      exit 1
    }
  done
  local artifacts=${KIVO_ARTIFACTS:-} handover status=0
  handover=$(mktemp -d "${TMPDIR:-/tmp}/kivo-$user-artifacts.XXXXXX")
  chown "$user:" "$handover"
  runuser -u "$user" -- env KIVO_ARTIFACTS="$handover" TMPDIR=/tmp "$script" "$@" || status=$?
  if [ -n "$artifacts" ]; then
    mkdir -p "$artifacts"
    cp -r "$handover/." "$artifacts/"
  fi
  rm -rf "$handover"
  exit "$status"
}

# Whether a name has an owner on the session bus.
kivo_bus_name_owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

# Waits up to 10 s for a service to take its name on the session bus; else shows its log, $2.
kivo_wait_for_bus_name() {
  for _ in $(seq 200); do
    kivo_bus_name_owned "$1" && return 0
    sleep 0.05
  done
  echo "session: $1 did not appear on the bus" >&2
  cat "$2" >&2
  return 1
}

# The desktop portals' permission store, which keeps its tables under a folder of this
# session's ($dir/data, also the portals' XDG_DATA_HOME).
kivo_start_permission_store() {
  mkdir -p "$dir/data"
  XDG_DATA_HOME="$dir/data" /usr/libexec/xdg-permission-store >"$dir/permission-store.log" 2>&1 &
  pids+=($!)
  kivo_wait_for_bus_name org.freedesktop.impl.portal.PermissionStore "$dir/permission-store.log"
}

# Debian's portal frontend, the one applications talk to, with only the backends whose `.portal`
# files are in the folder given, for the desktop named second. It reads the backends' properties
# once, at its start: they are on the bus before it. Its messages are in $KIVO_PORTAL_FRONTEND_LOG.
kivo_start_portal_frontend() {
  export KIVO_PORTAL_FRONTEND_LOG="$dir/frontend.log"
  XDG_DESKTOP_PORTAL_DIR="$1" XDG_CURRENT_DESKTOP="$2" XDG_DATA_HOME="$dir/data" \
    /usr/libexec/xdg-desktop-portal --verbose >"$KIVO_PORTAL_FRONTEND_LOG" 2>&1 &
  pids+=($!)
  kivo_wait_for_bus_name org.freedesktop.portal.Desktop "$KIVO_PORTAL_FRONTEND_LOG"
}

# A runtime folder of the session's own unless one was handed down (scripts/virtual-mic's).
kivo_runtime_dir() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
    export XDG_RUNTIME_DIR="$dir/run"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
  fi
}

# PipeWire, through which GNOME's compositor hands out screen casts, and its session manager,
# which links them to their reader.
kivo_start_pipewire() {
  pipewire >"$dir/pipewire.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
  wireplumber >"$dir/wireplumber.log" 2>&1 &
  pids+=($!)
}

# Waits for the Wayland socket named first in the runtime folder, made by the compositor whose
# log is second, then exports WAYLAND_DISPLAY and what tells applications they are in GNOME.
kivo_wait_for_wayland() {
  for _ in $(seq 400); do [ -S "$XDG_RUNTIME_DIR/$1" ] && break; sleep 0.05; done
  [ -S "$XDG_RUNTIME_DIR/$1" ] || { echo "session: the compositor did not start" >&2; cat "$2" >&2; return 1; }
  export WAYLAND_DISPLAY="$1" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
}

# XWayland, which GNOME's compositor starts with the session: its display number is in the
# compositor's log (the argument), and its clients need the cookie the compositor made for it.
# Exports DISPLAY and XAUTHORITY once it answers.
kivo_find_xwayland() {
  local x_display=""
  for _ in $(seq 200); do
    x_display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$1" | head -n1)
    [ -n "$x_display" ] && break
    sleep 0.05
  done
  [ -n "$x_display" ] || { echo "session: no XWayland" >&2; cat "$1" >&2; return 1; }
  export DISPLAY="$x_display"
  XAUTHORITY=$(ls -t "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -n1)
  export XAUTHORITY
  for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
}

# A virtual keyboard or pointer (the argument) on the seat of GNOME's compositor for as long as
# the session lasts; exports KIVO_MUTTER_TOOL, which makes it.
kivo_seat_device() {
  export KIVO_MUTTER_TOOL="$here/lib/mutter-tool"
  "$KIVO_MUTTER_TOOL" "$1" >"$dir/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do grep -q ready "$dir/$1.log" && break; sleep 0.05; done
  grep -q ready "$dir/$1.log" || { echo "session: no $1" >&2; cat "$dir/$1.log" >&2; return 1; }
}
