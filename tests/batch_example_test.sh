#!/bin/sh
# usage: batch_example_test.sh README MANUAL_PAGE GBRSCALE FIXTURE_DIR EXPECTED
# Runs the README's batch loop, word for word, on one file for each outcome
# (clean, left in inches, refused), and checks that the manual page shows the
# same loop, so neither can drift from what the program does.
set -eu
readme=$1 page=$2 bin=$3 fixture=$4 expected=$5
command -v setsid >/dev/null 2>&1 || { echo "setsid is missing: install the Debian package util-linux"; exit 1; }

# The first fenced block of "Converting many files".
loop=$(awk '/^## Converting many files/{q=1; next} q && /^## /{exit}
            q && /^```/{n++; if (n == 2) exit; next} q && n == 1' "$readme")
case $loop in "for f in "*) ;; *) echo "no batch loop in the README:"; echo "$loop"; exit 1 ;; esac

# The manual page's loop, with its escapes undone.
man_loop=$(awk '/^for f in/{q=1} q{print} q && /^done/{exit}' "$page" | sed 's/\\-/-/g')
[ "$man_loop" = "$loop" ] || {
    echo "the manual page's loop differs from the README's:"; echo "$man_loop"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$fixture"/*.gbr "$work"/
mkdir "$work/bin"
ln -s "$bin" "$work/bin/gbrscale"
said=$(cd "$work" && PATH="$work/bin:$PATH" sh -c "$loop")
[ "$said" = "$(cat "$expected")" ] || { echo "the loop said:"; echo "$said"; exit 1; }

# Each file keeps its report.
for f in clean left layer.MET; do
    [ -s "$work/$f.gbr.log" ] || { echo "no report for $f.gbr"; exit 1; }
done
grep -q "Entire file was converted to metric." "$work/clean.gbr.log" || { echo "clean.gbr.log:"; cat "$work/clean.gbr.log"; exit 1; }
grep -q "You must manually edit and convert 1 number." "$work/left.gbr.log" || { echo "left.gbr.log:"; cat "$work/left.gbr.log"; exit 1; }
grep -q "would overwrite the input file" "$work/layer.MET.gbr.log" || { echo "layer.MET.gbr.log:"; cat "$work/layer.MET.gbr.log"; exit 1; }
[ -f "$work/clean.MET" ] && [ -f "$work/left.MET" ] || { echo "an output is missing"; exit 1; }
echo "the batch loop tells the three outcomes apart"
