#!/usr/bin/env python3
"""Records its arguments and standard input as one JSON line in $RECORD_TOOL_LOG.

Exits with status 1 and $RECORD_TOOL_FAIL on standard error when that is set.
"""
import json
import os
import sys

data = "" if sys.stdin is None or sys.stdin.isatty() else sys.stdin.read()
with open(os.environ["RECORD_TOOL_LOG"], "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "stdin": data}) + "\n")
fail = os.environ.get("RECORD_TOOL_FAIL")
if fail:
    sys.stderr.write(fail)
    sys.exit(1)
