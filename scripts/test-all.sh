#!/usr/bin/env bash
# Sets up, builds and runs every test. This is what CI runs (.ci/run).
#  1. installs missing Debian packages;
#  2. builds the allocator tests against the real heaps and runs them;
#  3. builds the threaded suites with ThreadSanitizer and runs them;
#  4. builds the fuzz targets with clang and runs each for a bounded time
#     (ZARVO_FUZZ_SECONDS, 60) on its seeds and kept regression inputs;
#  5. builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
#     the heaps handing each block to the system allocator, and runs every test.
# Any failing test fails the script; CTest's summary is the last thing printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh

jobs=${ZARVO_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The scripting runtime runs under the sanitizers with these options as they
# are; its own never-freed allocations are suppressed for leak checking by the
# test executables themselves (Tests/Mono/TestSupport). Its crash reporter
# writes no dump files in tests.
export MONO_CRASH_NOFILE=1

# Line tables are all the sanitizer reports need, and the tests' own code is
# not optimised: it is most of the build and little of the run time.
lean_release=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
              -DZARVO_TEST_COMPILE_OPTIONS="-O0;-g1")
lean_debug=(-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DZARVO_TEST_COMPILE_OPTIONS="-O0;-g1")

# Real TLSF heaps: only the allocator suites.
cmake -S . -B build/heaps -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lean_release[@]}" \
      -DZARVO_SANITIZE=ON -DZARVO_SYSTEM_HEAP=OFF -DZARVO_BUILD_BENCH=OFF
cmake --build build/heaps -j "$jobs" --target CoreServicesTests
(cd build/heaps && ctest -j "$jobs" --output-on-failure -R "^Allocator")

# ThreadSanitizer over the suites that run engine threads against each other
# (the job scheduler, the cross-thread ring buffer, loading on a second thread
# with integration on the main thread, the device's ID counters): their gtest
# suite names start with "Threaded". Only the core services', object model's
# and graphics device's tests are built here.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lean_release[@]}" \
      -DZARVO_TSAN=ON -DZARVO_SYSTEM_HEAP=ON -DZARVO_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target CoreServicesTests ObjectModelTests GraphicsDeviceTests
(cd build/tsan && TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
     ctest -j "$jobs" --output-on-failure --timeout 300 --no-tests=error -R "^Threaded")

# Every reader of outside bytes under libFuzzer: a crash, leak or timeout fails.
scripts/fuzz.sh --all "${ZARVO_FUZZ_SECONDS:-60}"

# Everything else, with the system heap so the sanitizers see every block.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug "${lean_debug[@]}" \
      -DZARVO_SANITIZE=ON -DZARVO_SYSTEM_HEAP=ON
cmake --build build/test -j "$jobs"
cd build/test
# No test is run twice: one that fails on a loaded machine has a race to find.
ctest -j "$jobs" --output-on-failure --timeout 1200
