#!/usr/bin/env bash
# Builds the web interface into $QUARVANE_UI_OUT_DIR; installs the locked
# Node packages first when they are missing or older than the lock file.
set -euo pipefail
cd "$(dirname "$0")"
npm=${QUARVANE_NPM:-npm}
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  "$npm" ci --no-audit --no-fund
fi
"$npm" run --silent build
