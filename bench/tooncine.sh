#!/usr/bin/env bash
# Speed of the inverse telecine on one thread, on 3:2 telecined cartoon
# clips at 720x480 (300 frames) and 1920x1080 (120 frames), as the median of
# paired, interleaved runs against ffmpeg's pullup and fieldmatch,decimate on
# the same bytes (ratio fyrn time / peer time, whole process); without
# ffmpeg, fyrn's own median times. Then, where valgrind is installed,
# callgrind instructions per luma pixel and frame at 720x480, marginal over
# start-up, beside the plain copy path.
#
#   bash bench/tooncine.sh [PAIRS]   (default 7)
source "$(dirname "$0")/common.sh"

ratio_tables "${1:-7}" telecine "--telecine 0" "pullup fieldmatch,decimate" "" "-f tooncine"
ipp_rows "$(clip telecine 720 480 30 --telecine 0)" 10 30 720 480 "" "-f tooncine"
