#!/usr/bin/env bash
# Makes every picture under docs/ from a build: docs/gallery.md and its
# pictures (the main picture of the bundled project in every layout and
# background, on the smaller panels, in Arabic, with every warning pending, the alarm screens),
# docs/mainpicture.png, the lost link in German and Arabic (with a mosquitto
# of its own) and the browser's pictures (with chromium and playwright-core).
#   tools/gallery.sh [BUILD_DIR]           (default: build; the build must be done)
#   tools/gallery.sh --check [BUILD_DIR]   make the pictures that do not depend on the
#       wall clock into a temporary folder and fail, naming them, where a checked-in
#       one differs; also fail for a picture under docs/ that this script does not make
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
case "${1:-}" in
  -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  --check) check=1; shift ;;
esac
build="${1:-build}"
program="$build/mainpicture"
project="$build/project"
[ -x "$program" ] || { echo "gallery: $program is missing: build first (cmake --build $build)" >&2; exit 2; }
[ -d "$project" ] || { echo "gallery: $project is missing: build first" >&2; exit 2; }

# Pictures made here with the wall clock in them (the header's clock on a link, the
# browser's pages): made anew by a plain run, never compared.
timed=(docs/link-lost-de.png docs/link-lost-ar.png docs/plant-overview.png docs/remote-view.png
       docs/plant-broker-lost.png docs/alarms-pareto.png docs/alarms-timeline.png)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
docs=docs
[ "$check" = 1 ] && docs="$work/docs"
out="$docs/gallery"
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work/runtime}"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The project with another picture configuration word (1 the labels, 2 L1, 4 L4, 8 L3).
configured() {
  local word="$1" copy="$work/project-$1"
  if [ ! -d "$copy" ]; then
    cp -r "$project" "$copy"
    sed -i "s/^MainPictureStatus=.*/MainPictureStatus=$word/" "$copy/Parameter/Program.ini"
  fi
  echo "$copy"
}

# shot FILE WORD [run options...]: 20 simulated seconds, the last frame.
shot() {
  local file="$1" word="$2" name
  name="$(basename "$file" .png)"
  shift 2
  "$program" run --headless --quiet --duration 20s --seed 3 --project "$(configured "$word")" --out "$work/$name" "$@" \
    >/dev/null 2>"$work/$name.log" || { cat "$work/$name.log" >&2; exit 1; }
  cp "$work/$name/last.png" "$file"
  echo "gallery: $file" >&2
}
picture() {
  local name="$1"
  shift
  shot "$out/$name.png" "$@"
}

word=(0 3 1 9 5)  # L1 to L4, labels shown
for layout in 1 2 3 4; do
  picture "L${layout}_plain_1280" "${word[$layout]}" --language de
  picture "L${layout}_detailed_1280" "${word[$layout]}" --language de --detailed-background
done
picture L2_plain_1024 1 --language de --resolution 1024
picture L2_plain_800 1 --language de --resolution 800
picture arabic_1280 1 --language ar
picture arabic_800 1 --language ar --resolution 800
shot "$docs/mainpicture.png" 1 --language de

# Every warning pending, two pages of the symbol row, and the widest numbers.
cat >"$work/warnings.scn" <<SCN
var Ch1.Q42_T_warnung<.mQ42_warn_01> -1
var Ch1.Q42_T_warnung<.mQ42_warn_02> -1
var Ch1.Q42_T_warnung<.mQ42_warn_03> -1
var Ch1.Q42_T_warnung<.mQ42_warn_04> -1
create
show
var Ch1.Q42_T_warnung<.mQ42_warn_06> 3
var Ch1.Q42_T_zyk_allge<.mQ42_p_gut> 123456789
var Ch1.Q42_T_zyk_allge<.mQ42_p_sch> 2147483647
var Ch1.Q42_T_zyk_allge<.mQ42_drehzahl> 32000
snapshot $out/warnings_page1.png
blink 1
snapshot $out/warnings_page2.png
SCN
"$program" script --quiet --project "$project" "$work/warnings.scn" >/dev/null
echo "gallery: $out/warnings_page1.png, $out/warnings_page2.png" >&2

# The alarm list and the help screen, as the panel and the browser view draw them (from their tests).
tests="$build/tests/q42_tests"
[ -x "$tests" ] || { echo "gallery: $tests is missing: build the tests first" >&2; exit 2; }
mkdir -p "$work/alarms"
Q42_SCREENSHOTS="$work/alarms" "$tests" --gtest_filter='AlarmScreensTest.RowsAre*:AlarmScreensTest.TheHelp*' >/dev/null
cp "$work/alarms/RowsAreDrawnInTheirStatesColoursAndArabicReadsFromTheRight-1102-de.png" "$out/alarms_de.png"
cp "$work/alarms/RowsAreDrawnInTheirStatesColoursAndArabicReadsFromTheRight-1102-ar.png" "$out/alarms_ar.png"
cp "$work/alarms/TheHelpScreenShowsTheLastHighalarmsAlarmAndItsHelpText-1101-de.png" "$out/alarm_help_de.png"
cp "$work/alarms/TheHelpScreenShowsTheLastHighalarmsAlarmAndItsHelpText-1101-ar.png" "$out/alarm_help_ar.png"
echo "gallery: $out/alarms_de.png, $out/alarms_ar.png, $out/alarm_help_de.png, $out/alarm_help_ar.png" >&2

{
  echo "# Gallery"
  echo
  echo "The main picture of the bundled project, drawn by \`mainpicture\` itself (\`tools/gallery.sh\` makes"
  echo "this page and its pictures from a build). The background drawing of each picture is made from the"
  echo "same layout data the control places its elements by, one per layout, background and panel width."
  echo
  echo "## The four layouts at 1280 x 1024"
  echo
  for layout in 1 2 3 4; do
    echo "### L$layout, plain and detailed background"
    echo
    echo "![L$layout plain](gallery/L${layout}_plain_1280.png)"
    echo "![L$layout detailed](gallery/L${layout}_detailed_1280.png)"
    echo
  done
  echo "## Smaller panels: L2 at 1024 x 768 and 800 x 600"
  echo
  echo "![L2 at 1024](gallery/L2_plain_1024.png)"
  echo "![L2 at 800](gallery/L2_plain_800.png)"
  echo
  echo "## Arabic, right to left, at 1280 and 800"
  echo
  echo "![Arabic at 1280](gallery/arabic_1280.png)"
  echo "![Arabic at 800](gallery/arabic_800.png)"
  echo
  echo "## Every warning pending: the symbol row pages on each blink"
  echo
  echo "The counters hold 123456789 and 2147483647, the speed 32000: each label shows its whole number."
  echo
  echo "![Warnings, first page](gallery/warnings_page1.png)"
  echo "![Warnings, second page](gallery/warnings_page2.png)"
  echo
  echo "## The alarm list (1102) and the help screen (1101)"
  echo
  echo "Current alarms first, most urgent on top: an emergency stop acknowledged (yellow), a jam and a text"
  echo "warning unacknowledged (red), a label gone but unacknowledged (blue); below them one that is over."
  echo "In Arabic the columns read from the right. The keys at the bottom are the panel's F1 to F11."
  echo
  echo "![The alarm list in German](gallery/alarms_de.png)"
  echo "![The alarm list in Arabic](gallery/alarms_ar.png)"
  echo
  echo "The help screen shows the alarm of the last Highalarm with the project's help text for it."
  echo
  echo "![The help screen in German](gallery/alarm_help_de.png)"
  echo "![The help screen in Arabic](gallery/alarm_help_ar.png)"
  echo
  echo "## The alarms in the browser: the Pareto of the warnings and each machine's timeline"
  echo
  echo 'Three panels'"'"' eight simulated hours, from the browser test (`tests/browser/alarms.test.mjs`).'
  echo
  echo "![The Pareto by count](alarms-pareto.png)"
  echo "![The timeline of 24 hours](alarms-timeline.png)"
} >"$docs/gallery.md"
echo "gallery: $docs/gallery.md" >&2

if [ "$check" = 1 ]; then
  differ=0
  while IFS= read -r made; do
    checked_in="docs/${made#"$docs"/}"
    if ! cmp -s "$made" "$checked_in"; then
      echo "gallery: $checked_in differs from what the build makes: run tools/gallery.sh $build" >&2
      differ=1
    fi
  done < <(find "$docs" -type f \( -name '*.png' -o -name '*.md' \) | sort)
  while IFS= read -r picture; do
    [ -e "$docs/${picture#docs/}" ] && continue
    printf '%s\n' "${timed[@]}" | grep -qxF "$picture" && continue
    echo "gallery: $picture is not made by tools/gallery.sh" >&2
    differ=1
  done < <(find docs -type f -name '*.png' | sort)
  [ "$differ" = 0 ] && echo "gallery: every picture under docs/ is what the build makes" >&2
  exit "$differ"
fi

# The lost link, on a broker of its own that goes away under a running machine and two panels.
if command -v mosquitto >/dev/null || [ -x /usr/sbin/mosquitto ]; then
  broker_program="$(command -v mosquitto || echo /usr/sbin/mosquitto)"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$work/mosquitto.conf"
  "$broker_program" -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
  broker=$!
  sleep 0.5
  url="mqtt://127.0.0.1:$port/gallery"
  "$program" simulate --quiet --link "$url" --duration 20s >"$work/machine.log" 2>&1 &
  machine=$!
  panels=()
  for language in de ar; do
    "$program" run --headless --quiet --link "$url" --language "$language" --duration 9s \
      --out "$work/lost-$language" >"$work/lost-$language.log" 2>&1 &
    panels+=("$!")
  done
  sleep 4
  kill "$broker" 2>/dev/null || true
  for panel in "${panels[@]}"; do wait "$panel" || true; done
  kill "$machine" 2>/dev/null || true
  wait 2>/dev/null || true
  for language in de ar; do
    if [ -f "$work/lost-$language/last.png" ]; then
      cp "$work/lost-$language/last.png" "docs/link-lost-$language.png"
      echo "gallery: docs/link-lost-$language.png" >&2
    else
      cat "$work/lost-$language.log" >&2
    fi
  done
else
  echo "gallery: docs/link-lost-*.png kept: mosquitto is not installed (tools/install-deps.sh)" >&2
fi

# The browser's pictures, from the browser tests themselves.
if [ -f tests/browser/node_modules/playwright-core/package.json ] && [ -x /usr/bin/chromium ] && command -v node >/dev/null; then
  Q42_SCREENSHOTS="$(pwd)/docs" MAINPICTURE="$(cd "$build" && pwd)/mainpicture" Q42_PROJECT="$(cd "$project" && pwd)" \
    node --test tests/browser/plant.test.mjs tests/browser/plant_link.test.mjs tests/browser/alarms.test.mjs >"$work/browser.log" 2>&1 ||
    { cat "$work/browser.log" >&2; exit 1; }
  echo "gallery: docs/plant-overview.png, docs/remote-view.png, docs/plant-broker-lost.png, docs/alarms-pareto.png, docs/alarms-timeline.png" >&2
else
  echo "gallery: the browser's pictures kept: chromium or playwright-core is missing (tools/install-deps.sh)" >&2
fi
