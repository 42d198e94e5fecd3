#!/usr/bin/env bash
# Firmware must read a clear-on-read register through reg_read(): on the host build a
# discarded register expression such as "(void)PWM0->PWM_ISR1;" reads nothing.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
hits=$(grep -rnE '\(void\) *\(?[A-Z][A-Z0-9_]*(->|\[)|\(void\) *REG_[A-Z0-9_]+ *;' \
  --include=*.cpp --include=*.h "$root/pelorin" "$root/tavrin" "$root/brevant" \
  "$root/SAME70_Modules" "$root/platform/ops" || true)
if [ -n "$hits" ]; then
  echo "discarded register reads (use reg_read):"
  echo "$hits"
  exit 1
fi
echo "no discarded register reads"
