#!/bin/sh
# usage: install_test.sh CMAKE BUILD_DIR MANUAL_PAGE
set -eu
cmake=$1 build=$2 page=$3
for tool in groff:groff-base gzip:gzip setsid:util-linux; do
    command -v "${tool%%:*}" >/dev/null 2>&1 ||
        { echo "${tool%%:*} is missing: install the Debian package ${tool#*:}"; exit 1; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
# gbrmetric comes in the same install, its page beside gbrscale's.
metric_page=$(dirname "$page")/gbrmetric.1
for b in gbrscale gbrmetric; do
    test -x "$prefix/bin/$b" || { echo "bin/$b missing"; exit 1; }
done
for f in share/man/man1/gbrscale.1.gz share/man/man1/gbrmetric.1.gz share/doc/gbrscale/copyright \
    share/doc/gbrscale/changelog.gz; do
    test -f "$prefix/$f" || { echo "$f missing"; exit 1; }
done
gzip -dc "$prefix/share/man/man1/gbrscale.1.gz" | cmp "$page" - || { echo "installed page differs"; exit 1; }
gzip -dc "$prefix/share/man/man1/gbrmetric.1.gz" | cmp "$metric_page" - ||
    { echo "installed gbrmetric page differs"; exit 1; }

# The installed binary runs: the help text, status 0.
out=$(setsid -w "$prefix/bin/gbrscale" </dev/null)
case $out in *"The output file has the SAME NAME but has a .MET extension."*) ;; *) echo "no help text"; exit 1 ;; esac

"$prefix/bin/gbrmetric" --help | grep -q "^Usage: gbrmetric" || { echo "no gbrmetric help"; exit 1; }

warnings=$(groff -man -ww -z "$page" "$metric_page" 2>&1)
if [ -n "$warnings" ]; then
    echo "groff warnings:"; echo "$warnings"; exit 1
fi
echo "installed and rendered cleanly"
