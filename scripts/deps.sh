# Installs the Debian packages the build and the tests need, when any is missing.
# Sourced by run.sh and test.sh; works as root or, for another user, through sudo.

XDBF_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

xdbf_install_deps() {
  local missing=()
  local pkg
  for pkg in "${XDBF_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Missing packages: ${missing[*]}; run as root or install sudo." >&2
      return 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}
