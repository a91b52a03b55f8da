#!/usr/bin/env bash
# Fails when a front-end module imports a layer above its own or when imports form a circle:
#   lib < shell < stores < composables < components < views < router < main.ts, App.vue
# (see check-imports.mjs). Usage: check-imports.sh [source-dir] (default: frontend/src).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/check-imports.mjs" "$@"
