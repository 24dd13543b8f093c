#!/bin/sh
# usage: version_test.sh VERSION GBRMETRIC GBRSCALE_PAGE GBRMETRIC_PAGE CHANGELOG
# The version has one home, CMake's project(); the package takes it from
# there, and this checks that what a user reads elsewhere says the same.
set -eu
version=$1 bin=$2 changelog=$5
first=$("$bin" --version | head -n 1)
[ "$first" = "gbrmetric (gbrscale) $version" ] ||
    { echo "gbrmetric --version says '$first', CMake says $version"; exit 1; }
for page in "$3" "$4"; do
    grep -q "^\.TH [A-Z]* 1 [0-9-]* \"gbrscale $version\" " "$page" ||
        { echo "$page: its .TH line does not carry version $version:"; grep '^\.TH' "$page"; exit 1; }
done
head -n 1 "$changelog" | grep -q "^gbrscale ($version) " ||
    { echo "$changelog: the newest entry is not $version"; exit 1; }
echo "version $version everywhere"
