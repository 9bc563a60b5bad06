#!/usr/bin/env bash
# Whole-process times of lte-sim runs (start-up, run, exit: what a script or CI pays per run),
# against the build of an earlier commit, built for the measurement in a temporary worktree
# outside the repository and removed afterwards.
#
#   benchmarks/process_times.sh [--runs N] [COMMIT]     (default: 30 runs, 500c805)
#
# For each case, the runs of the two builds alternate, so that a change in the machine's load
# falls on both alike; it prints the median of each, and their ratio. The default run of the
# image (--image, the target build's lte-fw.elf, the same file for both builds) is one more case
# when there is an image. Each run is started with posix_spawn and waited for; the timer's own
# cost is that of /bin/true, printed first.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=30
base=500c805
while (($# > 0)); do
  case $1 in
    --runs) runs=$2; shift ;;
    *) base=$1 ;;
  esac
  shift
done
sim=$PWD/build/host/Tools/lte-sim
elf=$PWD/build/target/Platform/STM32WBA52/lte-fw.elf
[[ -x $sim ]] || { echo "process_times.sh: build the host preset first ($sim)" >&2; exit 1; }

tree=$(mktemp -d /tmp/lte-sim-base.XXXXXX)
cleanup() {
  git worktree remove --force "$tree" >/dev/null 2>&1 || rm -rf "$tree"
}
trap cleanup EXIT
git worktree add --detach "$tree" "$base" >/dev/null 2>&1
echo "building $base in $tree ..." >&2
(cd "$tree" && cmake --preset host >/dev/null && cmake --build --preset host -j6 --target lte-sim >/dev/null)
old=$tree/build/host/Tools/lte-sim

python3 - "$runs" "$old" "$sim" "$elf" "$base" <<'PY'
import os, statistics, sys, time

runs, old, new, elf, base = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
null = os.open(os.devnull, os.O_WRONLY)

def once(argv):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
    os.waitpid(pid, 0)
    return (time.perf_counter_ns() - start) / 1e6

def median(argv):
    return statistics.median(once(argv) for _ in range(runs))

print(f"/bin/true (the timer's own cost): {median(['/bin/true']):.2f} ms, median of {runs}")
cases = [("default run", []), ("--version", ["--version"])]
if os.path.exists(elf):
    cases.append(("--image, default run", ["--image", elf]))
for name, args in cases:
    a, b = [], []
    for _ in range(runs):
        a.append(once([old] + args))
        b.append(once([new] + args))
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"{name}: {base} {ma:.2f} ms, now {mb:.2f} ms, ratio {mb / ma:.2f} (median of {runs})")
PY
