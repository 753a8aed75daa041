# Installs the Debian packages the build and the tests need, when any is missing.
# Sourced by run.sh and test.sh; works as root or, for another user, through sudo.

XDBF_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  locales python3 python3-dbf python3-dbfread
  qt6-base-dev qt6-translations-l10n fonts-liberation2 fonts-dejavu-core
  libxlsxwriter-dev python3-openpyxl desktop-file-utils
  xvfb openbox xdotool x11-utils x11-apps
)

xdbf_sudo() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

# Tests read and write numbers under a locale whose decimal separator is ','.
xdbf_install_locales() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE.utf-\?8$'; then
    xdbf_sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
}

xdbf_install_deps() {
  local missing=()
  local pkg
  for pkg in "${XDBF_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}; run as root or install sudo." >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  xdbf_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  xdbf_sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}
