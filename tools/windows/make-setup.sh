#!/bin/bash
# Builds the Windows setup program with NSIS (packaging/windows/setup/velmora-setup.nsi).
#
# Usage: make-setup.sh --version V --program velmora.exe [--loader WebView2Loader.dll]
#                      [--updater-config updater.json] [--webview2-sdk DIR]
#                      [--certs codesign.pem --key codesign.key | --pkcs12 codesign.pfx
#                       [--readpass pass.txt]] --output VelmoraSetup-V.exe [makensis option]...
# Further options go to makensis as they are (for example -DREPLACE_UPDATER_CONFIG).
#
# With a certificate, the code the setup carries besides the given files is signed with it as
# it is built: the uninstaller it writes and the NSIS plugins it unpacks into $PLUGINSDIR
# (Smart App Control and WDAC refuse unsigned code). tools/windows/sign.sh signs them, with the
# time stamp from TIMESTAMP_URL (required unless VELMORA_TEST_SIGNING=1). The setup program
# itself is signed afterwards, as the README's "Publishing for Windows" does.
#
# The WebView2 runtime the setup wants at least is the SDK's target, read from the restored SDK
# (--webview2-sdk: its build/native folder; by default the one tools/windows/webview2-sdk.sh
# restores into build-windows/webview2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
version="" program="" loader="" output="" sdk=""
config=$root/packaging/windows/updater.json
extra=() signing=()
while [ $# -gt 0 ]; do
  case $1 in
    --version) version=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --loader) loader=$2; shift 2 ;;
    --updater-config) config=$2; shift 2 ;;
    --webview2-sdk) sdk=$2; shift 2 ;;
    --certs | --key | --pkcs12 | --readpass) signing+=("$1" "$(realpath "$2")"); shift 2 ;;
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
if [ -z "$sdk" ]; then sdk=$("$here/webview2-sdk.sh" "$root/build-windows/webview2"); fi
target=$(sed -n 's/^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L"\([0-9.]*\)".*/\1/p' \
  "$sdk/include/WebView2EnvironmentOptions.h")
if [ -z "$target" ]; then
  echo "no CORE_WEBVIEW_TARGET_PRODUCT_VERSION in $sdk/include/WebView2EnvironmentOptions.h" >&2
  exit 1
fi
defines=(-DVERSION="$version" -DPROGRAM="$(realpath "$program")"
  -DUPDATER_CONFIG="$(realpath "$config")" -DOUTFILE="$(realpath -m "$output")"
  -DWEBVIEW2_TARGET="$target")
if [ -n "$loader" ]; then defines+=(-DLOADER="$(realpath "$loader")"); fi
mkdir -p "$(dirname "$output")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ ${#signing[@]} -gt 0 ]; then
  # Signed copies of the plugins, found before NSIS's own; the script takes only those it uses.
  mkdir "$work/plugins"
  for plugin in /usr/share/nsis/Plugins/amd64-unicode/*.dll; do
    "$here/sign.sh" "${signing[@]}" --name "Velmora Setup" --in "$plugin" \
      --out "$work/plugins/$(basename "$plugin")"
  done
  # What NSIS runs on the uninstaller it made, before storing it in the setup.
  {
    echo '#!/bin/bash'
    printf 'exec %q' "$here/sign.sh"
    printf ' %q' "${signing[@]}" --name "Velmora Deinstallation"
    echo ' --in "$1" --out "$1"'
  } >"$work/sign-uninstaller"
  chmod +x "$work/sign-uninstaller"
  defines+=(-DPLUGINS_DIR="$work/plugins" -DSIGN_UNINSTALLER="$work/sign-uninstaller")
else
  echo "make-setup.sh: no certificate given; the uninstaller and the plugins are unsigned, which" \
    "Smart App Control refuses to run. Give --certs and --key to publish it." >&2
fi
# -WX: a warning (an unused function, a missing file) is an error, as in the C++ build.
makensis -V2 -WX -INPUTCHARSET UTF8 "${defines[@]}" "${extra[@]}" \
  "$root/packaging/windows/setup/velmora-setup.nsi"
