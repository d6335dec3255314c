#!/bin/sh
# The test run's service hub, as a ctest fixture.
#
#   fixture.sh start DIR   starts `node server.js --hub` in the background and
#                          writes its ready line ({"hubPort", "caFile"}) to
#                          DIR/service.json once it listens
#   fixture.sh stop DIR    stops it and removes DIR
#
# Tests find the hub through DIR/service.json (tests/support/test_service.hpp).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
action=$1
dir=$2

stop() {
  if [ -f "$dir/pid" ]; then
    kill "$(cat "$dir/pid")" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

case $action in
  start)
    stop
    mkdir -p "$dir"
    # A session of its own and no terminal of ctest's: ctest would otherwise
    # wait for the hub's output to end.
    setsid node "$here/server.js" --hub --dir "$dir/hub" </dev/null >"$dir/ready" 2>"$dir/log" &
    echo $! >"$dir/pid"
    # Wait for the ready line (the hub makes its CA first), or its exit.
    tries=0
    until grep -q hubPort "$dir/ready" 2>/dev/null; do
      if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
        cat "$dir/log" >&2
        exit 1
      fi
      tries=$((tries + 1))
      if [ $tries -gt 600 ]; then
        echo "the test service hub did not start" >&2
        exit 1
      fi
      sleep 0.1
    done
    mv "$dir/ready" "$dir/service.json"
    cat "$dir/service.json"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: fixture.sh start|stop DIR" >&2
    exit 2
    ;;
esac
