#!/bin/bash
# The web player in headless Chromium (tests/e2e_web.py does the work).
#
# Usage: e2e_web.sh BUILD_DIR SOURCE_DIR
exec python3 "$(dirname "$0")/e2e_web.py" "$@"
