# Debian packages the build, the tests and the demo need; installed only when missing.
JOINT_PACKAGES=(cmake make g++ python3 libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
  clang libclang-rt-dev gnuplot-nox
  pkg-config libcpp-httplib-dev chromium libunicorn-dev)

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

# The npm packages of the folders with a package-lock.json: the scope page's charting
# library and the browser test's DevTools client.  `npm ci` installs exactly the locked
# versions, again only when the lock is newer than what is installed.
JOINT_NPM_FOLDERS=(host/jointctl/web tests/scenario/scope)

install_npm_packages() {
  if ! command -v npm >/dev/null; then
    local JOINT_PACKAGES=(nodejs npm)
    install_missing_packages || return 1
  fi
  local folder
  for folder in "${JOINT_NPM_FOLDERS[@]}"; do
    [ -f "${folder}/node_modules/.package-lock.json" ] &&
      [ ! "${folder}/package-lock.json" -nt "${folder}/node_modules/.package-lock.json" ] &&
      continue
    echo "npm ci in ${folder}"
    (cd "${folder}" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || return 1
  done
}
