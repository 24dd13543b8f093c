#!/bin/sh
# A test that needs a missing tool says which, and the Debian package, at
# once: tried with a PATH where nothing is found.
# usage: missing_tools_test.sh INSTALL_TEST CMAKE BUILD_DIR MANUAL_PAGE BINARY_TESTS METRIC_TESTS
set -u
install_test=$1 cmake=$2 build=$3 page=$4 binary_tests=$5 metric_tests=$6

out=$(PATH=/nonexistent /bin/sh "$install_test" "$cmake" "$build" "$page" 2>&1)
[ $? -ne 0 ] && [ "$out" = "groff is missing: install the Debian package groff-base" ] ||
    { echo "install test without groff said: $out"; exit 1; }

out=$(PATH=/nonexistent "$binary_tests" --gtest_filter='Colours/Screen.TitleBoxThenHelpText/truecolor' 2>&1)
[ $? -ne 0 ] || { echo "screen test passed without tmux"; exit 1; }
case $out in
*"tmux is missing: install the Debian package tmux"*) ;;
*) echo "screen test without tmux said: $out"; exit 1 ;;
esac
# The xterm test is not needed to trust a build: it skips, naming the packages.
out=$(PATH=/nonexistent "$binary_tests" --gtest_filter='Themes/Xterm.*/light_truecolor' 2>&1)
[ $? -eq 0 ] || { echo "xterm test without Xvfb failed: $out"; exit 1; }
case $out in
*"Xvfb is missing: the Debian packages xvfb, xterm and x11-apps"*) ;;
*) echo "xterm test without Xvfb said: $out"; exit 1 ;;
esac
# Nor is tracespace's reader: without node its comparisons skip, naming the packages.
out=$(PATH=/nonexistent "$metric_tests" --gtest_filter='TracespaceReader.*' 2>&1)
[ $? -eq 0 ] || { echo "tracespace test without node failed: $out"; exit 1; }
case $out in
*"npm packages gerber-parser and gerber-plotter, scripts/install-deps --tests"*) ;;
*) echo "tracespace test without node said: $out"; exit 1 ;;
esac
echo "missing tools are named"
