#!/bin/bash
# The tool's GIF, animated PNG and WebP as headless Chromium shows them,
# frame by frame (tests/e2e_browser_exports.py does the work).
#
# Usage: e2e_browser_exports.sh BUILD_DIR SOURCE_DIR
exec python3 "$(dirname "$0")/e2e_browser_exports.py" "$@"
