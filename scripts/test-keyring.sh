# Sourced by the scripts that run tests inside a private session bus:
# start_test_keyring starts a throw-away Secret Service on that bus, waits
# until it answers, and stops it and removes its files when the shell exits.

start_test_keyring() {
  keyring_home="$(mktemp -d)"
  trap stop_test_keyring EXIT
  mkdir -p "$keyring_home/share"
  printf '%s' "velun-test-keyring" | HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/share" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring_pid=$!
  # Ready once our daemon owns the bus name and answers with its default
  # collection: it owns the name before it has created and unlocked the login
  # keyring, and a client arriving in between would be asked to create a
  # keyring, a prompt nobody can answer here. The service is asked only after
  # the name has an owner, so that the call cannot start a second, locked
  # daemon through bus activation.
  for _ in $(seq 1 200); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true &&
      gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
        --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q "/collection/"; then
      break
    fi
    sleep 0.1
  done
  export VELUN_TEST_SECRET_SERVICE=1
}

stop_test_keyring() {
  if [ -n "${keyring_pid:-}" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  rm -rf "$keyring_home"
}
