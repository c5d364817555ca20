# shellcheck shell=bash
# What the screen shows for a push to carry, for tests and the benchmark that
# source common.sh: a text slide, a moving test picture, a fractal zooming in;
# and how sharp the room gets it, a recording's frames against a screenshot.
# shellcheck disable=SC2154 # $work comes from common.sh
#
#   make_slide FILE WxH TITLE   # a slide of that size: a title bar, 22 lines of text
#   show_slide FILE             # as the X screen's background, below every window
#   show_moving testsrc|fractal WxH  # full screen, above the windows there so far;
#                               # $moving_pid (not named ffmpeg: a stop click leaves it)
#   frame_ssim FILE PICTURE [ROWS]  # "pts ssim" a line for every frame of FILE (of
#                               # its top ROWS only, with a clock drawn below them)
#   slide_sharpness FILE BEFORE AFTER [ROWS]  # "change n min at mean": the frames
#                               # from 2 s after the first that looks more like AFTER
#                               # than BEFORE, their least SSIM against AFTER and its time

# Latin and Chinese text of a presentation's size, as fine as a slide's gets.
make_slide() {
  local file=$1 size=$2 title=$3 w h i
  w=${size%x*} h=${size#*x}
  convert -size "$size" xc:white -fill '#1f4e79' -draw "rectangle 0,0 $w,$((h / 8))" \
    -fill white -font DejaVu-Sans-Bold -pointsize $((h / 24)) -annotate +$((w / 20))+$((h / 12)) "$title" \
    -fill black -font Noto-Sans-CJK-SC -pointsize $((h / 45)) -annotate +$((w / 20))+$((h / 5)) \
    "$(for i in $(seq 22); do echo "• $title $i: 本季度各区域收入均有增长，会议室投屏 $((i * 37)) %% of plan"; done)" \
    "$file"
}

show_slide() {
  display -window root "$1" &
  common_pids+=($!)
  sleep 1
}

show_moving() {
  local source=testsrc2=s=$2:r=30 _
  # Half the size, zoomed up: the fractal of full size takes ffplay more than a frame's time.
  [ "$1" != fractal ] || source="mandelbrot=s=$((${2%x*} / 2))x$((${2#*x} / 2)):r=30"
  ffplay -loglevel error -an -noborder -left 0 -top 0 -x "${2%x*}" -y "${2#*x}" \
    -f lavfi -i "$source" 2>"$work/moving.err" &
  moving_pid=$!
  common_pids+=("$moving_pid")
  for _ in $(seq 50); do
    xdotool search --pid "$moving_pid" --onlyvisible >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "no moving picture on the screen: $(cat "$work/moving.err")"
}

frame_ssim() {
  local crop=${3:+crop=iw:$3:0:0}
  /usr/bin/ffmpeg -nostdin -loglevel fatal -i "$1" -i "$2" \
    -lavfi "[0:v]${crop:-null}[a];[1:v]${crop:-null}[b];[a][b]ssim,metadata=mode=print:key=lavfi.ssim.All:file=-" -f null - |
    awk '/pts_time:/ { sub(/.*pts_time:/, ""); t = $1 } /ssim.All=/ { sub(/.*=/, ""); print t, $1 }'
}

slide_sharpness() {
  paste <(frame_ssim "$1" "$2" "${4:-}") <(frame_ssim "$1" "$3" "${4:-}") | awk '
    !change && $4 > $2 { change = $1 }
    change && $1 >= change + 2 { n++; s += $4; if (n == 1 || $4 < min) { min = $4; at = $1 } }
    END { printf "%.3f %d %.4f %.3f %.4f\n", change, n, min, at, n ? s / n : 0 }'
}
