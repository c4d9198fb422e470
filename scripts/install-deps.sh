#!/usr/bin/env bash
# Installs what the launcher needs to build, run and test, on Debian 12. Only
# missing packages are installed; node packages come from ui/package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl openssl
  libgtk-3-dev libwebkit2gtk-4.0-dev webkit2gtk-driver libayatana-appindicator3-1
  libcurl4-openssl-dev libssl-dev libsodium-dev libarchive-dev libbrotli-dev brotli
  nlohmann-json3-dev libpcre2-dev libzstd-dev libbz2-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 at-spi2-core openbox
  python3 minisign php-cli p7zip-full zip unzip tar gzip bzip2 zstd
  chromium
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "Node.js 20 or newer is needed for the web interface build (found $(node --version))." >&2
  exit 1
fi

# Packages already in npm's cache are taken from it without asking the registry again.
if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
  (cd ui && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
fi
