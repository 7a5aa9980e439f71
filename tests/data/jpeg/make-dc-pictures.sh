#!/bin/sh
# Makes the progressive JPEGs that the DC-scan reader is checked with, each
# beside its baseline twin (the same coefficients, losslessly rewritten by
# jpegtran), from one odd-sized picture so that the last MCUs are partial.
# Needs python3 and libjpeg-turbo-progs (cjpeg, jpegtran).
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp/source.ppm" <<'PY'
import math, sys
w, h = 203, 141
rows = []
for y in range(h):
    for x in range(w):
        r = int(127 + 120 * math.sin(x / 9.0) * math.cos(y / 13.0))
        g = int(255 * x / (w - 1)) if (x // 17 + y // 11) % 2 else int(255 * y / (h - 1))
        b = 230 if (x - 120) ** 2 + (y - 60) ** 2 < 900 else (x * y) % 256
        rows.append(bytes((r, g, b)))
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows))
PY
# A scan script with each plane's DC terms coded alone, in two steps of
# successive approximation.
cat > "$tmp/scans.txt" <<'SCANS'
0: 0-0, 0, 1;
1: 0-0, 0, 1;
2: 0-0, 0, 0;
0: 0-0, 1, 0;
1: 0-0, 1, 0;
0: 1-63, 0, 0;
1: 1-63, 0, 0;
2: 1-63, 0, 0;
SCANS
make() {  # name, cjpeg options...
  name=$1; shift
  cjpeg -quality 90 "$@" -outfile "dc-$name.jpg" "$tmp/source.ppm"
  jpegtran -copy none -outfile "dc-$name-baseline.jpg" "dc-$name.jpg"
}
make 420 -progressive
make 444-restarts -progressive -sample 1x1 -restart 3B
make 422 -progressive -sample 2x1
make grey -progressive -grayscale
make planes-alone -scans "$tmp/scans.txt" -sample 1x1
make rgb -progressive -rgb
