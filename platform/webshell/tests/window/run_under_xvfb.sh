#!/usr/bin/env bash
# Runs a window test under a virtual X display; skips (status 77) without one.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIP: xvfb-run is not installed (Debian package xvfb); the window test needs a virtual display"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
