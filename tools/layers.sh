#!/usr/bin/env bash
# The layers of the product, checked on its #include lines: a folder includes
# only itself and the folders below it, and the control's folders include
# nothing but the standard library. Prints each include that runs against the
# order as FILE:LINE and exits 1; exits 0 when there is none.
#
#   tools/layers.sh [ROOT]      ROOT: the checkout (default: this one)
#
# A new folder of product code needs its line in the table below first: a
# folder the table does not know is reported too, so nothing slips past.
set -uo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2

control="platform services control display warnings navigation"
# What each folder may include besides itself. display/, warnings/ and
# navigation/ call into each other where the control's own handlers do.
declare -A may=(
  [platform]=""
  [services]="platform"
  [control]="platform services"
  [display]="$control"
  [warnings]="$control"
  [navigation]="$control"
  [host]="$control"
  [link]="$control host"
  [alarms]="$control host"
  [journal]="$control host"
  [view]="$control host link alarms journal"
  [web]="$control host link alarms journal view"
  [check]="$control host link alarms view"
  [app]="$control host link alarms journal view web check"
)
# Around the product: these may use any of it, and nothing in it uses them.
free=" tests bench fuzz tools projects docs packaging "

status=0
report() {
  echo "$1"
  status=1
}

for dir in */; do
  dir=${dir%/}
  [[ $free == *" $dir "* || $dir == build* ]] && continue  # build*: build trees
  [ -n "$(find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \) -print -quit 2>/dev/null)" ] || continue
  if [ -z "${may[$dir]+set}" ]; then
    report "$dir/: a folder of code with no place in the layers (tools/layers.sh): give it its line"
    continue
  fi
  allowed=" $dir ${may[$dir]} "
  standard_only=0
  [[ " $control " == *" $dir "* ]] && standard_only=1
  # "folder/...": another folder of the product; <...>: a library.
  while IFS= read -r hit; do
    [[ $hit =~ ^([^:]*):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\">]*) ]] || continue
    file=${BASH_REMATCH[1]} line=${BASH_REMATCH[2]} quote=${BASH_REMATCH[3]} target=${BASH_REMATCH[4]}
    top=${target%%/*}
    if [[ $target == */* && -n "${may[$top]+set}" ]]; then
      [[ $allowed == *" $top "* ]] ||
        report "$file:$line: $dir/ includes $top/ ($target); $dir/ may include only ${may[$dir]:-itself}"
    elif [[ $standard_only == 1 && $quote == "<" && ! $target =~ ^[a-z_]+$ ]]; then
      report "$file:$line: $dir/ includes <$target>; the control uses the standard library only"
    fi
  done < <(grep -rnE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$dir")
done
exit $status
