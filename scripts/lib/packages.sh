# Debian packages the build, the tests and the demo need; installed only when missing.
JOINT_PACKAGES=(cmake make g++ python3 libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
  clang libclang-rt-dev gnuplot-nox libunicorn-dev)

install_missing_packages() {
  local missing=()
  local package
  for package in "${JOINT_PACKAGES[@]}"; do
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
