#!/usr/bin/env bash
# Builds and runs the CRC micro-benchmark with the routine the build would
# choose: libdeflate where it is installed, else zlib (FERRIX_CRC_ZLIB=1
# forces zlib). Not a test and not run by CI.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
build() {
  g++ -std=c++20 -O2 "$@" -I "$here/../src" "$here/crc_bench.cpp" "$here/../src/engine/crc.cpp" \
    -o "$out/crc_bench" "${libs[@]}"
}
libs=(-ldeflate)
if [ -n "${FERRIX_CRC_ZLIB:-}" ] || ! build -DFERRIX_CRC_LIBDEFLATE 2>/dev/null; then
  libs=(-lz)
  build
fi
"$out/crc_bench"
