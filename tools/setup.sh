#!/usr/bin/env bash
# Installs the Debian packages the program needs; does nothing when all are present.
#   bash tools/setup.sh           what building and running the program need (with Qt's own
#                                 Russian texts for the buttons of its dialogs), and the
#                                 assembler of the project's own test cartridges (the games
#                                 to try without a dump of one's own)
#   bash tools/setup.sh --tests   that, and what only the tests, the benchmarks and the
#                                 checks need (test frameworks, assemblers of the test
#                                 programs, the emulator of ARM code, clang and its tools)
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config ccache git
  qtbase5-dev libqt5opengl5-dev libqt5svg5-dev libgl1-mesa-dev libglu1-mesa-dev libgl1-mesa-dri
  libopenal-dev libcrypto++-dev libtinyxml-dev angelscript-dev zlib1g-dev libpng-dev
  qttranslations5-l10n
  xvfb xauth x11-utils fonts-dejavu-core imagemagick z80asm
)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  binutils-arm-none-eabi qemu-user libxml2-utils unicode-data sox
  clang libclang-rt-14-dev clang-format lld
)
case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
