#!/bin/sh
# Compiles a chip folder's check_layout.cpp for the host (both register seams) and, when
# the cross compiler is installed, for the chip; every static_assert of the layout must hold.
# Usage: platform/chip/tools/check.sh same70|sam4e
set -e
chip=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
case $chip in
  same70) core="-mcpu=cortex-m7 -mthumb -mfloat-abi=hard -mfpu=fpv5-d16" ;;
  sam4e) core="-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16" ;;
  *) echo "usage: $0 same70|sam4e" >&2; exit 2 ;;
esac
src=$root/platform/chip/$chip/check_layout.cpp
flags="-std=c++17 -Wall -Wextra -Werror -Wdouble-promotion -Wundef -Wimplicit-fallthrough"
inc="-I$root/platform -I$root/platform/chip/$chip"
out=$(mktemp -d)
g++ $flags $inc -I$root/platform/host -c "$src" -o "$out/host.o" && echo "$chip: host g++, host seam: ok"
g++ $flags $inc -I$root/platform/target -c "$src" -o "$out/target_seam.o" && echo "$chip: host g++, target seam: ok"
if command -v arm-none-eabi-g++ >/dev/null 2>&1; then
  arm-none-eabi-g++ $flags $core -fno-exceptions -fno-rtti $inc -I$root/platform/target \
    -c "$src" -o "$out/arm.o" && echo "$chip: arm-none-eabi-g++: ok"
else
  echo "$chip: arm-none-eabi-g++ not installed, skipped"
fi
rm -rf "$out"
