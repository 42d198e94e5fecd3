# Debian packages the build, the tests and the demo need; installed only when missing.
JOINT_PACKAGES=(cmake make g++ python3 libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
  clang libclang-rt-dev gnuplot-nox)

# install_missing_packages [PACKAGE...]: the given packages, or JOINT_PACKAGES.
install_missing_packages() {
  local wanted=("${JOINT_PACKAGES[@]}")
  [ "$#" -gt 0 ] && wanted=("$@")
  local missing=()
  local package
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "${package}" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("${package}")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  ${sudo} apt-get update -q >/dev/null &&
    ${sudo} apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# What the flash and debug targets need (scripts/flash, scripts/debug), installed only by
# them: OpenOCD for the SWD probe and gdb for the ARM core.
JOINT_DEBUG_PACKAGES=(openocd gdb-multiarch)

install_debug_packages() {
  install_missing_packages "${JOINT_DEBUG_PACKAGES[@]}"
}
