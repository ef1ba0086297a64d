#!/bin/bash
# Builds the Windows setup program with NSIS (packaging/windows/setup/velmora-setup.nsi).
#
# Usage: make-setup.sh --version V --program velmora.exe [--loader WebView2Loader.dll]
#                      [--updater-config updater.json] --output VelmoraSetup-V.exe
#                      [makensis option]...
# Further options go to makensis as they are (for example -DREPLACE_UPDATER_CONFIG).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
version="" program="" loader="" output=""
config=$root/packaging/windows/updater.json
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --version) version=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --loader) loader=$2; shift 2 ;;
    --updater-config) config=$2; shift 2 ;;
    --output) output=$2; shift 2 ;;
    *) extra+=("$1"); shift ;;
  esac
done
if [ -z "$version" ] || [ -z "$program" ] || [ -z "$output" ]; then
  sed -n '2,8p' "$0" >&2
  exit 2
fi
if ! command -v makensis >/dev/null; then
  echo "makensis is missing: apt-get install nsis (or run tools/install-windows-deps.sh)" >&2
  exit 1
fi
defines=(-DVERSION="$version" -DPROGRAM="$(realpath "$program")"
  -DUPDATER_CONFIG="$(realpath "$config")" -DOUTFILE="$(realpath -m "$output")")
if [ -n "$loader" ]; then defines+=(-DLOADER="$(realpath "$loader")"); fi
mkdir -p "$(dirname "$output")"
# -WX: a warning (an unused function, a missing file) is an error, as in the C++ build.
makensis -V2 -WX -INPUTCHARSET UTF8 "${defines[@]}" "${extra[@]}" \
  "$root/packaging/windows/setup/velmora-setup.nsi"
