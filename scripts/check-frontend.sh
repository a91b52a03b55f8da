#!/usr/bin/env bash
# The front end's source checks: ESLint (faults, eslint.config.js) and Prettier (layout,
# .prettierrc.json) over its TypeScript, Vue and JavaScript files.
# Usage: check-frontend.sh [eslint|prettier]... (default: both).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frontend=$root/frontend
checks=("$@")
((${#checks[@]})) || checks=(eslint prettier)

if [[ ! -x $frontend/node_modules/.bin/eslint || ! -x $frontend/node_modules/.bin/prettier ]]; then
  cmake -DVQ_STEP=ci -DVQ_NPM="$(command -v npm)" -DVQ_FRONTEND_DIR="$frontend" -P "$root/cmake/frontend.cmake" || {
    echo "[frontend] could not install the front end's dependencies"
    exit 1
  }
fi

bad=0
for check in "${checks[@]}"; do
  case $check in
    eslint)
      if (cd "$frontend" && npx --no-install eslint --max-warnings 0 .); then
        echo "[frontend] eslint: no problems"
      else
        echo "[frontend] eslint found problems"
        bad=1
      fi
      ;;
    prettier)
      if (cd "$frontend" && npx --no-install prettier --check --log-level warn '**/*.{ts,vue,js,mjs}'); then
        echo "[frontend] prettier: every file is formatted"
      else
        echo "[frontend] prettier: files above are not formatted (npx prettier --write '**/*.{ts,vue,js,mjs}' in frontend/)"
        bad=1
      fi
      ;;
    *)
      echo "[frontend] unknown check '$check' (eslint or prettier)"
      bad=1
      ;;
  esac
done
exit $bad
