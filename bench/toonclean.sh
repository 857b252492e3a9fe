#!/usr/bin/env bash
# Throughput of the default toonclean on a noisy 720x480 clip, beside the
# plain copy path and, where ffmpeg is installed, its hqdn3d denoiser on the
# same bytes (single-threaded), plus the settings users commonly reach for.
source "$(dirname "$0")/common.sh"

w=720 h=480 n=300
f=$(clip noisy "$w" "$h" "$n" --noise 6)
bytes=$(stat -c %s "$f")
io="-i 420p:w=$w,h=$h -o 420p"
echo "== ${w}x$h, $n frames with noise +-6, $((bytes / 1000000)) MB"
report "fyrn (copy only)" "$(best_of 3 sh -c "'$FYRN' $io < '$f' > /dev/null")" "$n" "$bytes"
for spec in toonclean toonclean:depth=0 toonclean:denoise=0 toonclean:depth=2 toonclean:depth_first \
            toonclean:level=6,level_c=4; do
  report "fyrn -f $spec" "$(best_of 3 sh -c "'$FYRN' $io -f $spec < '$f' > /dev/null")" "$n" "$bytes"
done
if command -v ffmpeg > /dev/null; then
  report "ffmpeg -threads 1 -vf hqdn3d" "$(best_of 3 sh -c "ffmpeg -loglevel error -threads 1 -f rawvideo \
    -pix_fmt yuv420p -s ${w}x$h -i - -vf hqdn3d -f rawvideo - < '$f' > /dev/null")" "$n" "$bytes"
else
  echo "ffmpeg not installed: no comparison"
fi
