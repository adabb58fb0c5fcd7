#!/usr/bin/env bash
# Builds the player and the demo game's data folder, and runs the player on it
# until its scripts quit it: in a window when a display exists ($DISPLAY),
# otherwise headless on an off-screen OpenGL surface. Either way it renders
# its three levels and saves one screenshot of each.
#  1. installs missing Debian packages;
#  2. builds ZarvoPlayer and the data builder (build/demo, release);
#  3. writes build/demo/Player/ZarvoPlayer_Data from demo/game.json;
#  4. starts ZarvoPlayer at 640x480 and waits: the demo's scripts play the
#     three levels, save build/demo/Player/Hangar.png, Orbit.png and Cargo.png
#     and quit once the last level's cargo rests. A player still running after
#     ZARVO_DEMO_SECONDS (default 30; ZARVO_DEMO_QUIT_FRAME=0 never quits) is
#     asked to end the way a desktop asks a program (SIGTERM: its window is
#     closed and the quit negotiated).
# The player's log is build/demo/Player/ZarvoPlayer_Data/output_log.txt; its
# last line tells how many frames ran. The script exits with the player's code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh

jobs=${ZARVO_JOBS:-$(nproc)}
seconds=${ZARVO_DEMO_SECONDS:-30}
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVO_BUILD_TESTS=OFF -DZARVO_BUILD_BENCH=OFF
cmake --build build/demo -j "$jobs" --target ZarvoPlayer DataBuilder

player=build/demo/Player/ZarvoPlayer
data=build/demo/Player/ZarvoPlayer_Data
log=$data/output_log.txt
rm -rf "$data"
build/demo/Tools/DataBuilder/DataBuilder build demo/game.json "$data"

rm -f build/demo/Player/Hangar.png build/demo/Player/Orbit.png build/demo/Player/Cargo.png
echo "Running $player (at most $seconds s); log: $log"
"$player" -screen-width 640 -screen-height 480 &
pid=$!
for ((i = 0; i < seconds * 10; ++i)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
echo "ZarvoPlayer exited with code $status; log: $root/$log"
for shot in Hangar Orbit Cargo; do
  [[ -f build/demo/Player/$shot.png ]] && echo "Screenshot: $root/build/demo/Player/$shot.png"
done
exit "$status"
