#!/usr/bin/env bash
# Builds the web interface into $QUARVANE_UI_OUT_DIR; installs the locked
# Node packages first when they are missing.
set -euo pipefail
cd "$(dirname "$0")"
npm=${QUARVANE_NPM:-npm}
[ -d node_modules ] || "$npm" ci --no-audit --no-fund
"$npm" run --silent build
