#!/bin/bash
# The page's "Save as" in headless Chromium, each output read back
# (tests/e2e_web_convert.py does the work).
#
# Usage: e2e_web_convert.sh BUILD_DIR SOURCE_DIR
exec python3 "$(dirname "$0")/e2e_web_convert.py" "$@"
