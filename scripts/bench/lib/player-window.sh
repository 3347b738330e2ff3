# What the benchmarks of the player window share (sourced, never run): the build, the clip, the
# null sound device, a fresh home for each round, the load, and `mpv --vo=gpu` with the view's
# settings. Expects `top` (the source tree) and `build` (the build folder) to be set.

# Configures the build folder if needed and builds the given targets.
bench_build() {
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --parallel "${QUORVEL_BUILD_JOBS:-$(nproc)}" --target "$@" >/dev/null
}

# bench_clip <file> <width>x<height> <frames a second> <seconds>: a video-only H.264 test pattern,
# index at the front. Without sound: a null sound device takes samples as fast as they come, so
# an audio clock would let one player run ahead of the other.
bench_clip() {
  /usr/bin/ffmpeg -hide_banner -nostdin -loglevel error -y \
    -f lavfi -i "testsrc2=size=$2:rate=$3:duration=$4" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -an -movflags +faststart "$1"
}

# bench_null_sound <folder>: no sound card here; should anything open one, it is an ALSA null
# device, and no sound server is reached.
bench_null_sound() {
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$1/asound.conf"
  export ALSA_CONFIG_PATH="$1/asound.conf" PULSE_SERVER=unix:/nonexistent PIPEWIRE_REMOTE=nonexistent
}

# bench_fresh_home <folder>: HOME and the XDG folders there, empty (the window remembers where a
# file stopped and would resume there).
bench_fresh_home() {
  rm -rf "$1" && mkdir -p "$1"/{home,data,config,cache} && mkdir -m 700 "$1/runtime"
  export HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" \
         XDG_CACHE_HOME="$1/cache" XDG_RUNTIME_DIR="$1/runtime"
}

bench_load() { cut -d' ' -f1-3 /proc/loadavg; }

# Debian's mpv drawing through its GPU output as the view draws: no scripts, the same decoder
# choice, the player window's size. It needs its GL context named, as it skips llvmpipe when
# probing.
mpv_gpu=(/usr/bin/mpv --no-config --vo=gpu --gpu-context=x11egl --geometry=960x540 --load-scripts=no --osc=no
         --ytdl=no --hwdec=auto-copy-safe --ao=alsa --really-quiet)
