#!/usr/bin/env bash
# Installs the pinned JavaScript client (npm ci, from package-lock.json) and checks that batches.json
# is exactly what it sends today. Regenerate with: npm run generate
set -euo pipefail
cd "$(dirname "$0")"
npm ci --no-audit --no-fund --silent
node generate-batches.mjs --check batches.json
