#!/bin/bash
# Restores the pinned WebView2 SDK (NuGet package Microsoft.Web.WebView2) with the ordinary NuGet
# client, `dotnet restore`, into SDK_DIR/packages, and prints the package's build/native folder
# (include/WebView2.h, x64/WebView2Loader.dll). A restored package is not fetched again.
#
# Usage: webview2-sdk.sh SDK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sdk=$(realpath -m "$1")
version=$(sed -n 's:.*<WebView2Version[^>]*>\([0-9.]*\)</WebView2Version>.*:\1:p' "$here/webview2-sdk.csproj")
native=$sdk/packages/microsoft.web.webview2/$version/build/native

if [ ! -f "$native/include/WebView2.h" ] || [ ! -f "$native/x64/WebView2Loader.dll" ]; then
  if ! command -v dotnet >/dev/null; then
    cat >&2 <<'TEXT'
The Windows build needs the .NET SDK's `dotnet` to restore the WebView2 SDK from NuGet.
Debian 12 has no package for it; install Microsoft's "dotnet-sdk-8.0" (or newer) package or the
SDK archive from dotnet.microsoft.com, so that `dotnet` is on PATH, then run `make windows` again.
TEXT
    exit 1
  fi
  mkdir -p "$sdk/project"
  cp "$here/webview2-sdk.csproj" "$sdk/project/"
  # The project's own folder for obj/, and no telemetry or first-run banner in the build log.
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$sdk/project/webview2-sdk.csproj" --packages "$sdk/packages" >"$sdk/restore.log" 2>&1 || {
    cat "$sdk/restore.log" >&2
    echo "dotnet restore of Microsoft.Web.WebView2 $version failed" >&2
    exit 1
  }
fi
for f in include/WebView2.h include/WebView2EnvironmentOptions.h x64/WebView2Loader.dll; do
  [ -f "$native/$f" ] || { echo "the WebView2 SDK $version has no $f" >&2; exit 1; }
done
echo "$native"
