#!/usr/bin/env python3
"""Stand-in for launchctl: records each call and keeps a loaded/not-loaded state.

Usage: fake_launchctl.py STATE_DIR ARGS...
  STATE_DIR/calls.jsonl   one JSON list of arguments per call
  STATE_DIR/loaded        present while the agent is loaded
  STATE_DIR/fail_<verb>   when present: its text goes to stderr and the exit status is 1
  STATE_DIR/hang          when present: never answers
"""
import json
import os
import sys
import time

state, args = sys.argv[1], sys.argv[2:]
with open(os.path.join(state, "calls.jsonl"), "a") as f:
    f.write(json.dumps(args) + "\n")
if os.path.exists(os.path.join(state, "hang")):
    time.sleep(600)
verb = args[0] if args else ""
fail = os.path.join(state, "fail_" + verb)
if os.path.exists(fail):
    sys.stderr.write(open(fail).read())
    sys.exit(1)
loaded = os.path.join(state, "loaded")
if verb == "load":
    open(loaded, "w").close()
elif verb == "unload":
    if not os.path.exists(loaded):
        sys.stderr.write("Could not find specified service\n")
        sys.exit(1)
    os.remove(loaded)
elif verb == "list":
    sys.exit(0 if os.path.exists(loaded) else 113)
sys.exit(0)
