#!/usr/bin/env bash
# Builds Tarnwick, gives its capture helper the capture right and starts it:
# scripts/start.sh [settings file]
# Run as root to install missing packages and grant the right. Through sudo, the build and the
# program run as the user who called sudo: only the packages and the grant need root.
set -euo pipefail
cd "$(dirname "$0")/.."

through_sudo() { [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; }
as_user() {
  # runuser keeps the environment (DISPLAY, XAUTHORITY) and sets HOME and USER to the user's.
  if through_sudo; then runuser -u "$SUDO_USER" -- "$@"; else "$@"; fi
}

bash scripts/deps.sh
# A build folder left by a build as root goes to the user who builds now (the program writes its
# settings and log beside itself); as root alone, no folder of another user's is built in or run.
if [ "$(id -u)" -eq 0 ]; then bash scripts/hand-over-build.sh build; fi
as_user bash scripts/build.sh build
# Raw capture needs CAP_NET_RAW: the capture helper gets it, for the group of the user who
# called sudo (or TARNWICK_CAPTURE_GROUP) only; the program gets nothing.
if [ "$(id -u)" -eq 0 ]; then bash scripts/grant-capture.sh build; fi
if through_sudo; then exec runuser -u "$SUDO_USER" -- build/src/app/tarnwick "$@"; fi
exec build/src/app/tarnwick "$@"
