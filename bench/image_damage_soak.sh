#!/usr/bin/env bash
# The full damage sweep of FAT volume detection and audit, and of a write
# through the drive onto each damaged image: every boot-sector
# byte of a 1.44M diskette with files set to 0, 1, 0xFF, old+1, old-1, old*2
# and old/2, and the seeded multi-byte changes, with fsck.fat -n judging every
# image we accept (the tests judge a sample). Takes a minute or two. Not a
# test and not run by CI. Usage: bench/image_damage_soak.sh [build-dir]
# (default: build, from `cmake --preset default`; a sanitize build works too).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
cmake --build "$build" --target dos_tests
FERRIX_FAT_DAMAGE_SWEEP=full MTOOLS_SKIP_CHECK=1 "$build/tests/dos_tests" \
  --gtest_filter='FatVolumeTest.BootSectorDamage*:FatVolumeTest.SeededMultiByteDamage*:ImageDamage*'
