#!/usr/bin/env bash
# Authors a small sample title set with tools nobody here wrote: ffmpeg makes
# 12 s of PAL 16:9 video with audio, spumux muxes two subpicture streams of
# three subtitles each, dvdauthor writes VIDEO_TS with VTS_01_0.IFO and
# VTS_01_1.VOB.   scripts/make-sample.sh [OUT_DIR]   (default: sample/)
set -euo pipefail
out=$(realpath -m "${1:-sample}")
[ -f "$out/VIDEO_TS/VTS_01_1.VOB" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ffmpeg -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=12 \
  -f lavfi -i sine=frequency=440:duration=12 -target pal-dvd -aspect 16:9 movie.mpg

# Subtitle images on a transparent picture: stream 0 captions low on the
# screen, white letters with a blue edge (thresholded to those two colours, as
# a subpicture holds at most four); stream 1 a white bar with a blue border
# near the top.
caption() {  # caption FILE Y TEXT
  ffmpeg -loglevel error -y -f lavfi -i "color=c=black:s=720x576" -frames:v 1 -vf \
    "drawtext=text='$3':fontsize=34:fontcolor=white:borderw=3:bordercolor=blue:x=(w-tw)/2:y=$2,format=rgb24,geq=r='if(gt(r(X,Y),127),255,0)':g='if(gt(r(X,Y),127),255,0)':b='if(gt(b(X,Y),127),255,0)',format=rgba,colorkey=0x000000:0.01:0" "$1"
}
box() {  # box FILE X Y W H
  ffmpeg -loglevel error -y -f lavfi -i "color=c=black:s=720x576" -frames:v 1 -vf \
    "drawbox=x=$2:y=$3:w=$4:h=$5:color=white:t=fill,drawbox=x=$2:y=$3:w=$4:h=$5:color=blue:t=4,format=rgba,colorkey=0x000000:0.01:0" "$1"
}
caption low0.png 470 "Where are you going at this hour?"
caption low1.png 440 "To the sea, before the light goes."
caption low2.png 410 "Then wait for me at the gate."
for i in 0 1 2; do
  box high$i.png $((200 + i * 10)) $((60 + i * 16)) 320 40
done
stream_xml() {  # stream_xml PREFIX
  echo "<subpictures><stream>"
  echo "<spu start=\"00:00:01.00\" end=\"00:00:03.00\" image=\"${1}0.png\" />"
  echo "<spu start=\"00:00:04.00\" end=\"00:00:06.00\" image=\"${1}1.png\" />"
  echo "<spu start=\"00:00:07.00\" end=\"00:00:09.50\" image=\"${1}2.png\" />"
  echo "</stream></subpictures>"
}
stream_xml low > s0.xml
stream_xml high > s1.xml
spumux -s 0 s0.xml < movie.mpg > m0.mpg 2> spumux.log
spumux -s 1 s1.xml < m0.mpg > m1.mpg 2>> spumux.log

cat > dvd.xml <<XML
<dvdauthor dest="dvd">
  <vmgm />
  <titleset>
    <titles>
      <video format="pal" aspect="16:9" />
      <subpicture lang="en" />
      <subpicture lang="fr" />
      <pgc>
        <vob file="m1.mpg" chapters="0,0:06" />
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
XML
VIDEO_FORMAT=PAL dvdauthor -x dvd.xml > dvdauthor.log 2>&1
mkdir -p "$out"
rm -rf "$out/VIDEO_TS"
mv dvd/VIDEO_TS "$out/"
echo "Sample title set: $out/VIDEO_TS"
