#!/usr/bin/env bash
# Runs a build's whole test suite RUNS times in a row (default 10) and prints,
# for every test, how many times it ran and how many of those failed, the
# failing ones first. A test that fails even once is a defect to mend.
#
#   scripts/stress-tests.sh [-b BUILD_DIR] [-j JOBS] [-c CPUS] [-l LOG_DIR] [RUNS]
#
#   -b  the build directory whose ctest suite runs (default: build)
#   -j  ctest's parallel jobs (default: the number of cores)
#   -c  pins the runs to these CPUs, as taskset -c takes them (e.g. 0,1)
#   -l  where each run's output is kept (default: a new temporary directory)
#
# The exit code is 1 when any test failed in any run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
jobs=$(nproc)
cpus=
logs=
while getopts "b:j:c:l:h" option; do
  case $option in
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    c) cpus=$OPTARG ;;
    l) logs=$OPTARG ;;
    *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
runs=${1:-10}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "stress-tests: RUNS must be a positive number, not '$runs'" >&2
  exit 2
fi
if [[ ! -f $build/CTestTestfile.cmake ]]; then
  echo "stress-tests: $build holds no built test suite (scripts/build.sh $build)" >&2
  exit 2
fi
logs=${logs:-$(mktemp -d "${TMPDIR:-/tmp}/stress-tests.XXXXXX")}
mkdir -p "$logs"

pin=()
if [[ -n $cpus ]]; then
  pin=(taskset -c "$cpus")
fi

echo "stress-tests: $runs runs of $build, ctest -j $jobs${cpus:+, on CPUs $cpus}; logs in $logs"
for ((run = 1; run <= runs; ++run)); do
  log=$logs/run-$run.log
  started=$SECONDS
  # A failing run is counted, not fatal: the next one runs all the same.
  "${pin[@]}" ctest --test-dir "$build" --parallel "$jobs" --output-on-failure >"$log" 2>&1 || true
  failed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*|Not Run' "$log" || true)
  echo "run $run: $((SECONDS - started)) s, $failed failed"
done

# ctest's result lines: "12/455 Test  #12: name .....   Passed    0.05 sec",
# or "***Failed", "***Timeout", "***Exception: SegFault", "***Not Run".
awk '
  match($0, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /) {
    rest = substr($0, RLENGTH + 1)
    name = rest
    sub(/ \.+( |\*).*$/, "", name) # names may hold blanks: up to the dots
    gsub(/ /, "_", name)
    runs[name]++
    if (rest !~ /\.+ +Passed +[0-9.]+ sec/) {
      failures[name]++
    }
  }
  END {
    for (name in runs) {
      printf "%5d %5d  %s\n", runs[name], failures[name] + 0, name
    }
  }' "$logs"/run-*.log | sort -k2,2nr -k3 >"$logs/summary.txt"

echo " runs fails  test"
failing=$(awk '$2 > 0' "$logs/summary.txt")
if [[ -n $failing ]]; then
  echo "$failing"
  echo "..."
fi
awk '$2 == 0 && ++shown <= 5' "$logs/summary.txt"
total=$(wc -l <"$logs/summary.txt")
echo "stress-tests: $total tests; $(awk '$2 > 0' "$logs/summary.txt" | wc -l) failed at least once" \
  "(full table: $logs/summary.txt)"
[[ -z $failing ]]
