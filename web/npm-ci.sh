#!/bin/sh
# Installs the web package's npm packages (the build's and the checks') in
# web/node_modules, exactly as web/package-lock.json has them (npm ci);
# again only when the lock file changed. One install at a time: the web
# tests and the checks may start it at once. Usage: web/npm-ci.sh
set -e
cd "$(dirname "$0")"
if ! command -v npm >/dev/null 2>&1; then
    echo "web: npm not found; './scripts/deps web' installs it" >&2
    exit 1
fi
# shellcheck disable=SC2016
flock .npm-ci.lock sh -c '
    if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
        npm ci --no-audit --no-fund --loglevel=error
    fi'
