#!/usr/bin/env bash
# Speed of the deinterlacer on one thread, on interlaced cartoon clips at
# 720x480 (300 frames) and 1920x1080 (120 frames): each mode, and the
# all-moving worst case, as the median of paired, interleaved runs against
# ffmpeg's bwdif and yadif on the same bytes (ratio fyrn time / peer time,
# whole process); without ffmpeg, fyrn's own median times. Then, where
# valgrind is installed, callgrind instructions per luma pixel and frame at
# 720x480, marginal over start-up, beside the plain copy path.
#
#   bash bench/toonframe.sh [PAIRS]   (default 7)
source "$(dirname "$0")/common.sh"

# The last two deinterlace every position: the cost when the whole picture moves.
settings=("-f toonframe:mode=1" "-f toonframe:mode=0" "-f toonframe:mode=2" "-f toonframe:mode=3"
  "-f toonframe:mode=1,force,motion=0" "-f toonframe:mode=3,force,motion=0")
ratio_tables "${1:-7}" interlaced --interlaced "bwdif=mode=0 yadif=mode=0" "" "${settings[@]}"
ipp_rows "$(clip interlaced 720 480 15 --interlaced)" 5 15 720 480 "" "${settings[0]}" "${settings[3]}" \
  "${settings[4]}"
