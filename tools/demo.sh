#!/usr/bin/env bash
# A walk-through of ktspkg for a new user: prepare the programming database
# of an MDW-400L site, check it and carry it to the next software version.
#
#   tools/demo.sh BUILD_DIR      (./run demo calls it with the build folder)
#
# Everything happens in a temporary folder that is removed at the end.
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: tools/demo.sh BUILD_DIR" >&2
    exit 2
fi
KTSPKG="$(cd "$1" && pwd)/tools/ktspkg"
if [ ! -x "$KTSPKG" ]; then
    echo "demo: $KTSPKG not found; build first: cmake --build $1" >&2
    exit 2
fi
# The model package of the source tree, unless one is given.
export KTSPKG_HOME="${KTSPKG_HOME:-$(cd "$(dirname "$0")/.." && pwd)/models}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ktspkg-demo.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

STEP=0
step() {
    STEP=$((STEP + 1))
    printf '\n== Step %d: %s\n' "$STEP" "$1"
}
say() { printf '   %s\n' "$@"; }
show() { printf '\n$ ktspkg %s\n' "$*"; }

# Runs ktspkg and stops the demo when it fails.
run() {
    show "$@"
    "$KTSPKG" "$@"
}

# Runs ktspkg where a failure is worth showing but not the end of the demo
# (a refusal of the program leaves the files as they were).
attempt() {
    show "$@"
    local code=0
    "$KTSPKG" "$@" || code=$?
    if [ "$code" -ne 0 ]; then
        say "(ktspkg refused this step, exit code $code; the message above says why."
        say " Nothing was changed, and the walk-through goes on.)"
    fi
}

echo "ktspkg walk-through: a new MDW-400L site, from an empty database to version 8."
echo "Working in $WORK (removed at the end)."

step "Which telephone systems does the model package know?"
say "Each line is one system model and software version; a database is always" \
    "made for one of them."
run models

step "Create the site's database"
say "The site has an MDW-400L running software version 7. 'new' writes a" \
    "database holding the factory settings of that model and version."
run new --model MDW-400L --version 7 -o site.dat
run info site.dat

step "Program the site"
say "Each setting is a programming command (such as 10-29, trunk names) with" \
    "keys that count from 0: trunk 1 is key 0. Every 'set' shows the old and" \
    "the new value and saves site.dat at once."
run set site.dat 10-29 0 0 0 SALES
run set site.dat 10-29 1 0 0 SERVICE
say "Extension 1 (key 0) is the reception; personal speed dial bin 0 of that" \
    "extension calls the main supplier."
run set site.dat 15-02 0 0 0 RECEPTION
attempt set site.dat 16-01 0 0 0 5551234
attempt set site.dat 16-02 0 0 0 SUPPLIER
say "Timer 1 (12-01, second key 0) is the no-answer forward time in seconds."
run set site.dat 12-01 0 0 0 20
say "A value the field cannot hold is refused and the file stays as it was:" \
    "the ring pattern of trunk 2 (14-01, third key 5) is one byte, 0 to 7."
attempt set site.dat 14-01 1 0 5 300

step "Open the saved database again and read the settings back"
say "Each 'get' loads site.dat from the disk, so this shows what was saved."
run get site.dat 10-29 0 0 0
run get site.dat 10-29 1 0 0
run get site.dat 15-02 0 0 0
run get site.dat 16-01 0 0 0
run get site.dat 12-01 0 0 0
say "Without the last keys 'get' lists every value of the command, here all" \
    "system timers:"
run get site.dat 12-01 0

step "Show the hardware: cabinets, slots and cards"
say "Cabinets and slots count from 1 as on the hardware; '-' is an empty slot."
run config site.dat

step "What differs from the factory settings?"
say "A fresh database of the same model and version holds the factory" \
    "settings; 'diff' lists every value that differs, side by side."
run new --model MDW-400L --version 7 -o factory.dat
show diff factory.dat site.dat
code=0
"$KTSPKG" diff factory.dat site.dat || code=$?
if [ "$code" -eq 1 ]; then
    say "(exit code 1: the databases differ; 0 would mean equal, 2 an error)"
elif [ "$code" -ne 0 ]; then
    echo "demo: diff failed with exit code $code" >&2
    exit "$code"
fi

step "Carry the database over to software version 8"
say "Before the site is upgraded, 'convert' writes the database in the layout" \
    "of version 8 and reports, command by command, what was carried over," \
    "what was converted value by value and what took the version 8 defaults."
attempt convert site.dat --model MDW-400L --version 8 -o site-v8.dat
if [ -f site-v8.dat ]; then
    run info site-v8.dat
    run get site-v8.dat 10-29 0 0 0
fi

step "Clean up"
say "Removing $WORK and everything in it."
echo
echo "Done. 'ktspkg --help' and 'ktspkg SUBCOMMAND --help' describe every subcommand;"
echo "docs/user-guide.md has the details."
