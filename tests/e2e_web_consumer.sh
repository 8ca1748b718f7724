#!/bin/bash
# The npm package as a web developer uses it (tests/e2e_web_consumer.py does
# the work).
#
# Usage: e2e_web_consumer.sh BUILD_DIR SOURCE_DIR
exec python3 "$(dirname "$0")/e2e_web_consumer.py" "$@"
