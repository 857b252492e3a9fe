#!/usr/bin/env bash
# Speed of the denoiser on one thread, on noisy cartoon clips (noise of
# +-6) at 720x480 (300 frames) and 1920x1080 (120 frames): the default and
# the settings users commonly reach for, as the median of paired,
# interleaved runs against ffmpeg's hqdn3d and atadenoise on the same bytes
# (ratio fyrn time / peer time, whole process); without ffmpeg, fyrn's own
# median times. Then, where valgrind is installed, callgrind instructions
# per luma pixel and frame at 720x480, marginal over start-up, beside the
# plain copy path.
#
#   bash bench/toonclean.sh [PAIRS]   (default 7)
source "$(dirname "$0")/common.sh"

settings=("-f toonclean" "-f toonclean:depth=2" "-f toonclean:depth=0" "-f toonclean:denoise=0"
  "-f toonclean:depth_first" "-f toonclean:level=6,level_c=4")
ratio_tables "${1:-7}" noisy "--noise 6" "hqdn3d atadenoise" "" "${settings[@]}"
ipp_rows "$(clip noisy 720 480 15 --noise 6)" 5 15 720 480 "" "${settings[@]}"
