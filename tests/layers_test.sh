#!/usr/bin/env bash
# tools/layers.sh on small trees, one a case: an include against the layer
# order (or a library in the control) is reported with its file and line, and
# a tree that keeps the order passes.
#
#   tests/layers_test.sh LAYERS_SCRIPT
set -uo pipefail
layers=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect NAME STATUS MESSAGE FILE=INCLUDE...: the tree of those one-line files
# gives STATUS, and the report holds MESSAGE (empty: anything).
expect() {
  local name=$1 want=$2 message=$3
  shift 3
  local tree=$work/$name
  mkdir -p "$tree"
  for spec in "$@"; do
    mkdir -p "$tree/$(dirname "${spec%%=*}")"
    printf '%s\n' "${spec#*=}" >"$tree/${spec%%=*}"
  done
  local out status
  out=$("$layers" "$tree" 2>&1)
  status=$?
  if [ "$status" != "$want" ] || [[ $out != *"$message"* ]]; then
    echo "FAIL $name: status $status (expected $want), report:"
    echo "$out"
    echo "expected to hold: $message"
    failed=1
  fi
}

expect host_includes_view 1 'host/Bad.cpp:1: host/ includes view/ (view/Renderer.h)' \
  'host/Bad.cpp=#include "view/Renderer.h"' 'view/Renderer.h=#include "host/Host.h"'
expect host_includes_link 1 'host/Bad.h:1: host/ includes link/' 'host/Bad.h=#include "link/Source.h"'
expect link_includes_view 1 'link/Bad.cpp:1: link/ includes view/' 'link/Bad.cpp=#  include "view/Panel.h"'
expect view_includes_web 1 'view/Bad.cpp:1: view/ includes web/' 'view/Bad.cpp=#include "web/WebView.h"'
expect web_includes_app 1 'web/Bad.cpp:1: web/ includes app/' 'web/Bad.cpp=#include "app/Commands.h"'
expect check_includes_app 1 'check/Bad.cpp:1: check/ includes app/' 'check/Bad.cpp=#include "app/Script.h"'
expect alarms_include_view 1 'alarms/Bad.cpp:1: alarms/ includes view/' 'alarms/Bad.cpp=#include "view/Renderer.h"'
expect journal_includes_web 1 'journal/Bad.cpp:1: journal/ includes web/' 'journal/Bad.cpp=#include "web/WebView.h"'
expect control_includes_host 1 'control/Bad.cpp:1: control/ includes host/' 'control/Bad.cpp=#include "host/Host.h"'
expect platform_includes_services 1 'platform/Bad.h:1: platform/ includes services/' \
  'platform/Bad.h=#include "services/MGlobal.h"'
expect display_includes_qt 1 'display/Bad.cpp:1: display/ includes <QString>' 'display/Bad.cpp=#include <QString>'
expect warnings_include_a_system_header 1 'warnings/Bad.cpp:1: warnings/ includes <sys/stat.h>' \
  'warnings/Bad.cpp=#include <sys/stat.h>'
expect unknown_folder 1 'users/: a folder of code with no place in the layers' 'users/Users.cpp=#include "host/Host.h"'
expect the_order_kept 0 '' \
  'platform/A.h=#include <string_view>' 'services/A.h=#include "platform/A.h"' \
  'control/A.h=#include "services/A.h"' 'display/A.cpp=#include "warnings/A.h"' 'warnings/A.h=#include <vector>' \
  'host/A.h=#include "control/A.h"' 'link/A.h=#include "host/A.h"' 'alarms/A.h=#include "host/A.h"' \
  'journal/A.h=#include "host/A.h"' 'view/A.cpp=#include "alarms/A.h"' 'view/B.cpp=#include "link/A.h"' \
  'web/A.cpp=#include "journal/A.h"' 'check/A.cpp=#include "view/A.h"' 'app/A.cpp=#include "web/A.h"' \
  'tests/A.cpp=#include "app/A.h"' 'bench/A.cpp=#include "web/A.h"' 'host/B.cpp=#include <QImage>'

exit $failed
