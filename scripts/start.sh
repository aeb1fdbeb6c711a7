#!/usr/bin/env bash
# Builds Tarnwick, gives its capture helper the capture right and starts it:
# scripts/start.sh [settings file]
# Run as root to install missing packages and grant the right. Through sudo, the build and the
# program run as the user who called sudo: only the packages and the grant need root.
set -euo pipefail
cd "$(dirname "$0")/.."

as_user() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    # runuser keeps the environment (DISPLAY, XAUTHORITY) and sets HOME and USER to the user's.
    runuser -u "$SUDO_USER" -- "$@"
  else
    "$@"
  fi
}

bash scripts/deps.sh
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && [ -d build ]; then
  # A build folder left by a build as root: the program writes its settings and log beside itself.
  chown -R "$SUDO_USER": build
fi
as_user bash scripts/build.sh build
exe=build/src/app/tarnwick
if [ ! -x "$exe" ]; then
  echo "Built the parts that exist so far; the program's window is not built yet."
  exit 0
fi
# Raw capture needs CAP_NET_RAW: the capture helper gets it, the program nothing.
if [ "$(id -u)" -eq 0 ]; then bash scripts/grant-capture.sh build; fi
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  exec runuser -u "$SUDO_USER" -- "$exe" "$@"
fi
exec "$exe" "$@"
