#!/usr/bin/env bash
# Builds the player and the demo game's data folder, and runs the player on it
# until its scripts quit it: in a window when a display exists ($DISPLAY),
# otherwise headless on an off-screen OpenGL surface. Either way it renders
# its five levels and saves one screenshot of each.
#  1. installs missing Debian packages;
#  2. builds ZarvoPlayer and the data builder (build/demo, release);
#  3. writes build/demo/Player/ZarvoPlayer_Data from demo/game.json;
#  4. starts ZarvoPlayer at 640x480 and waits: the demo's scripts play the
#     five levels, save build/demo/Player/Hangar.png, Orbit.png, Cargo.png,
#     Plaza.png and Meadow.png and quit once the meadow was shot (after the
#     cargo has come to rest and the plaza's agents have walked round its
#     crate). A player still running after
#     ZARVO_DEMO_SECONDS (default 30; ZARVO_DEMO_QUIT_FRAME=0 never quits) is
#     asked to end the way a desktop asks a program (SIGTERM: its window is
#     closed and the quit negotiated).
#  5. then runs the networked pair of the fourth level ("Relay"): the same
#     player as the server, windowed (or headless) like the first run, and a
#     second player in batch mode as the client, started once the server
#     listens (both on 127.0.0.1, role and port on their command lines; the
#     client's log is build/demo/Player/relay-client.log). The server saves
#     build/demo/Player/Relay.png once the client's probe has landed, or the
#     empty bay when no client joined within 10 s. ZARVO_DEMO_RELAY=0 skips it.
# The player's log is build/demo/Player/ZarvoPlayer_Data/output_log.txt; its
# last line tells how many frames ran. The script exits with the player's code.
# Arguments go to the player (and the relay server), e.g. "-force-gles20" to
# play through OpenGL ES 2.0.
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

rm -f build/demo/Player/Hangar.png build/demo/Player/Orbit.png build/demo/Player/Cargo.png build/demo/Player/Plaza.png \
  build/demo/Player/Meadow.png
echo "Running $player (at most $seconds s); log: $log"
"$player" -screen-width 640 -screen-height 480 "$@" &
pid=$!
for ((i = 0; i < seconds * 10; ++i)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
echo "ZarvoPlayer exited with code $status; log: $root/$log"
for shot in Hangar Orbit Cargo Plaza Meadow; do
  [[ -f build/demo/Player/$shot.png ]] && echo "Screenshot: $root/build/demo/Player/$shot.png"
done
[[ $status -eq 0 && ${ZARVO_DEMO_RELAY:-1} != 0 ]] || exit "$status"

# The relay pair: a UDP port the system picks for the server.
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
rm -f build/demo/Player/Relay.png "$log"
client_log=build/demo/Player/relay-client.log
echo "Running the relay pair on 127.0.0.1:$port (at most $seconds s)"
"$player" -screen-width 640 -screen-height 480 "$@" -relay-role server -relay-port "$port" -network-bind-ip 127.0.0.1 &
server=$!
for ((i = 0; i < seconds * 10; ++i)); do
  grep -q "RelayLink server listening" "$log" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
"$player" -batchmode -logfile "$client_log" -relay-role client -relay-port "$port" -network-bind-ip 127.0.0.1 &
client=$!
for ((i = 0; i < seconds * 10; ++i)); do
  kill -0 "$server" 2>/dev/null || kill -0 "$client" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$server" "$client" 2>/dev/null || true
wait "$server" || status=$?
wait "$client" || status=$?
echo "Relay pair ended with code $status; logs: $root/$log, $root/$client_log"
[[ -f build/demo/Player/Relay.png ]] && echo "Screenshot: $root/build/demo/Player/Relay.png"
exit "$status"
