#!/usr/bin/env bash
# Sets up everything and runs the whole test suite: the ordinary build, the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and each
# fuzz target for a short bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${KALIVOR_JOBS:-$(nproc)}
# No test reads or writes the user's cache of side indexes (CTest sets it
# too; this covers the test programs run directly below).
export KALIVOR_NO_INDEX=1
scripts/setup.sh
# The C++ sources as .clang-format lays them out, before anything is built.
scripts/check-format.sh
# Each layer includes only what lies below it; the engine stays behind its wrapper.
scripts/check-layers.sh
scripts/build.sh build
echo "test: running the tests"
ctest --test-dir build --output-on-failure --parallel "$jobs"

# Any sanitizer report fails the test that caused it; also while the build
# lists the tests, so the options are set before building.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
echo "test: building with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan"
scripts/build.sh build-asan -DKALIVOR_SANITIZE=ON -DKALIVOR_BUILD_BENCH=OFF
echo "test: running the tests under the sanitizers"
ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

# The search's worker thread, its cancellation and hand-over, under
# ThreadSanitizer: only the Qt-free search tests and the demo directory's
# (its entries are made on a thread of their own) are built there.
echo "test: building the search tests with ThreadSanitizer into build-tsan"
cmake -S . -B build-tsan -G Ninja -DKALIVOR_WERROR=ON -DKALIVOR_TSAN=ON -DKALIVOR_BUILD_BENCH=OFF \
  >/dev/null
cmake --build build-tsan --parallel "$jobs" --target search_test search_run_test parallel_page_query_test \
  snapshot_test index_test index_manifest_test index_build_test kalivor_demo_test out_of_memory_test
echo "test: running the search tests under ThreadSanitizer"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The out-of-memory sweep: each allocation of a search failing in turn, on
# the worker's thread, the split's and the hand-over (about two minutes).
for test in search/search_test search/search_run_test search/out_of_memory_test \
            tools/kalivor_demo_test; do
  "build-tsan/tests/$test" --gtest_brief=1
done
# The split search's threads: stops, failures, a writer, the worker's fetch;
# its long page-by-page comparison runs in the other builds.
build-tsan/tests/search/parallel_page_query_test --gtest_brief=1 \
  --gtest_filter='-*GivesTheSingleStatementsPageFieldByField*:*PagesOnEveryRangeBoundary*'
# The snapshot and its part connections: a file replaced under a search,
# refused threads; the rename race (too slow here to split often) and the
# damaged-file comparison run in the other builds.
build-tsan/tests/search/snapshot_test --gtest_brief=1 \
  --gtest_filter='-*DamagedTrees*:*RenamedOverTheFile*'
# The side index's builds: their threads, two windows, Esc, Reset and Exit
# during one; the long differential and the killed build run in the others.
build-tsan/tests/search/index_test --gtest_brief=1 \
  --gtest_filter='-*ThousandsOfRandomCriteria*:*HalfWritten*'
# The window's verification thread and the removal of a damaged index; the
# sweeps of bit flips and truncations run in the other builds.
build-tsan/tests/search/index_manifest_test --gtest_brief=1 --gtest_filter='-*Sweep*'
# The build against the file it reads: the writer's thread, the watch for
# writers, the build's threads.
build-tsan/tests/search/index_build_test --gtest_brief=1

echo "test: building the fuzz targets with clang into build-fuzz"
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DKALIVOR_FUZZ=ON -DKALIVOR_BUILD_TESTS=OFF \
  -DKALIVOR_BUILD_BENCH=OFF
echo "test: running each fuzz target for a short time"
ctest --test-dir build-fuzz --output-on-failure --parallel "$jobs" -L fuzz
