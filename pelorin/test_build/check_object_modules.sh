#!/usr/bin/env bash
# The bench build's object modules exist and define their entry points.
set -u
nm=$1
dir=$2
status=0
expect() {
  local object=$1
  shift
  if [ ! -f "${dir}/${object}" ]; then
    echo "missing ${dir}/${object}"
    status=1
    return
  fi
  local symbol
  for symbol in "$@"; do
    if "${nm}" --defined-only "${dir}/${object}" | grep -qE " [TtDdBbR] ${symbol}$"; then
      echo "${object}: ${symbol}"
    else
      echo "${object}: ${symbol} not defined"
      status=1
    fi
  done
}
expect pelorin_test_main.o main PWM0_Handler XDMAC_Handler TC4_Handler TC9_Handler TC10_Handler
expect AngleSensorDriver.o _Z23angsens_read_angle_dataPt _Z27angsens_write_zero_positiont \
  _Z26angsens_set_abi_resolutiont
exit ${status}
