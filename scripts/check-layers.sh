#!/usr/bin/env bash
# Fails when a source file includes a layer above its own, or a subsystem it may not use:
#   platform < runtime, db < subsystems < app < shell < main
# Subsystems use each other only along workspace -> git hooks mcp; checkpoint -> git;
# agents -> pty hooks mcp workspace; processes -> pty. runtime and db are peers that do not
# include each other. Usage: check-layers.sh [source-dir] (default: the repository's src/).
set -uo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}

declare -A rank=(
  [platform]=0 [runtime]=1 [db]=1
  [git]=2 [workspace]=2 [checkpoint]=2 [pty]=2 [processes]=2 [agents]=2 [hooks]=2 [mcp]=2 [providers]=2
  [app]=3 [shell]=4 [main]=5
)
declare -A uses=(
  [workspace]="git hooks mcp" [checkpoint]="git" [agents]="pty hooks mcp workspace" [processes]="pty"
)

allowed() {
  local from=$1 to=$2
  [[ $from == "$to" ]] && return 0
  ((rank[$to] < rank[$from])) && return 0
  ((rank[$to] == rank[$from] && rank[$from] == 2)) && [[ " ${uses[$from]:-} " == *" $to "* ]] && return 0
  return 1
}

bad=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  if [[ $rel == */* ]]; then from=${rel%%/*}; else from=main; fi
  if [[ -z ${rank[$from]:-} ]]; then
    echo "[layers] $rel: folder '$from' has no place in the layers"
    bad=$((bad + 1))
    continue
  fi
  pattern='^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)/'
  while IFS= read -r line; do
    [[ $line =~ $pattern ]] || continue
    number=${BASH_REMATCH[1]}
    to=${BASH_REMATCH[2]}
    [[ -n ${rank[$to]:-} ]] || continue
    if ! allowed "$from" "$to"; then
      echo "[layers] $rel:$number: $from may not include $to"
      bad=$((bad + 1))
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((bad > 0)); then
  echo "[layers] $bad include(s) against the layering"
  exit 1
fi
echo "[layers] includes follow the layering"
