#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds and runs or tests the project.
#
#   Tools/dev.sh run [lte-sim options]   build the host preset and run lte-sim (default scenario)
#   Tools/dev.sh test                    build host, host-asan, target and fuzz; run every test,
#                                        then fuzz the modem driver for a minute and the replay
#                                        and scenario readers and the image loader briefly
set -euo pipefail
cd "$(dirname "$0")/.."

RUN_PACKAGES=(cmake ninja-build g++ binutils libcli11-dev libtomlplusplus-dev libgtest-dev libgmock-dev
  libbenchmark-dev pkg-config libunicorn-dev libelf-dev libdw-dev libserialport-dev)
TEST_PACKAGES=("${RUN_PACKAGES[@]}" gcc-arm-none-eabi picolibc-arm-none-eabi
  libstdc++-arm-none-eabi-dev libstdc++-arm-none-eabi-picolibc python3 sigrok-cli clang-format clang
  libclang-rt-14-dev qemu-system-arm lcov time)
TEST_PACKAGES+=(clang-tidy)     # the tidy test
TEST_PACKAGES+=(gdb-multiarch)  # the image under the debugger

install_missing() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return 0
  local sudo=()
  [[ $(id -u) == 0 ]] || sudo=(sudo)
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
}

build() {
  cmake --preset "$1" >&2
  cmake --build --preset "$1" >&2
}

jobs=$(nproc)

case "${1:-}" in
  run)
    shift
    install_missing "${RUN_PACKAGES[@]}"
    build host
    exec build/host/Tools/lte-sim "$@"
    ;;
  test)
    install_missing "${TEST_PACKAGES[@]}"
    build target
    build host
    build host-asan
    build fuzz
    # libFuzzer adds what it finds to its first corpus directory: work on copies.
    corpus=$(mktemp -d)
    trap 'rm -rf "$corpus"' EXIT
    mkdir "$corpus"/driver "$corpus"/replay "$corpus"/scenario "$corpus"/elf
    cp fuzz/corpus/* "$corpus"/driver/
    cp fuzz/corpus_replay/* "$corpus"/replay/
    cp fuzz/corpus_scenario/* "$corpus"/scenario/
    cp fuzz/corpus_elf/* "$corpus"/elf/
    build/fuzz/fuzz/fuzz_driver -max_total_time=60 -rss_limit_mb=2048 -dict=fuzz/driver.dict \
      "$corpus"/driver
    # The file readers briefly, to keep the run short; longer campaigns by hand (README.md).
    build/fuzz/fuzz/fuzz_replay -max_total_time=15 -rss_limit_mb=2048 "$corpus"/replay
    build/fuzz/fuzz/fuzz_scenario -max_total_time=15 -rss_limit_mb=2048 -dict=fuzz/scenario.dict \
      "$corpus"/scenario
    build/fuzz/fuzz/fuzz_elf -max_total_time=15 -rss_limit_mb=2048 "$corpus"/elf
    ctest --preset host -j "$jobs"
    ctest --preset host-asan -j "$jobs"
    ;;
  *)
    echo "usage: Tools/dev.sh run [lte-sim options] | Tools/dev.sh test" >&2
    exit 64
    ;;
esac
