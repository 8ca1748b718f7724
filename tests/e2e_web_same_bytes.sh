#!/bin/bash
# The page's GIF and APNG and the tool's, byte for byte, in headless Chromium
# (tests/e2e_web_same_bytes.py does the work).
#
# Usage: e2e_web_same_bytes.sh BUILD_DIR SOURCE_DIR
exec python3 "$(dirname "$0")/e2e_web_same_bytes.py" "$@"
