#!/usr/bin/env bash
# Builds Setup and shows it at work: a demo update bundle hands over to a demo
# installer service, then Setup refuses a missing and an outdated service.
#
# Everything happens under a fresh temporary folder (printed at the start and
# kept afterwards so the log can be read): a platform root with the demo
# service, whose "Installer" is a small program signed under the build's
# development root that prints the command line it received, and the update
# bundle "Update/Setup.app" with its set-up files.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-demo"
source "$here/scripts/team-signer.bash"

step() { printf '\n==> %s\n' "$*"; }

step "Installing what the build needs"
"$here/scripts/install-deps.sh"

step "Building Setup and qv_sign in $build (test hooks on)"
cmake -S "$here" -B "$build" -G Ninja -DQV_TEST_HOOKS=ON -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target Setup qv_sign

demo="$(mktemp -d "${TMPDIR:-/tmp}/qv-demo.XXXXXX")"
root="$demo/root"
work="$demo/work"
support="$root/Library/Application Support"
service="$support/Quoventa/QvJORV/V1"
metadata="$support/Quoventa/JORV"
bundle="$demo/Update/Setup.app"
mkdir -p "$work" "$service/SetupRes" "$metadata" "$bundle/Contents/MacOS"

step "Making the demo installer service under $root"
# A code-signing certificate for the maker's team, issued by the development root.
make_team_signer "$build" "$work/installer.key" "$work/installer.pem" "Quoventa Demo Installer" 30
team="$(sed -n 's/^QV_TEAM_IDENTIFIER:[A-Z]*=//p' "$build/CMakeCache.txt")"

cat >"$work/installer.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  printf("    [demo Installer] started with %d arguments:\n", argc - 1);
  for (int i = 1; i < argc; ++i) printf("    [demo Installer]   %s\n", argv[i]);
  const char* code = getenv("DEMO_INSTALLER_EXIT");
  return code != NULL ? atoi(code) : 0;
}
EOF
cc -O2 -o "$work/Installer" "$work/installer.c"
"$build/tools/qv_sign/qv_sign" --key "$work/installer.key" --chain "$work/installer.pem" \
  --out "$service/Installer" "$work/Installer"
chmod 755 "$service/Installer"
printf '%s\n' '<?xml version="1.0"?>' \
  '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"/>' >"$service/SetupRes/manifest.xsd"

write_plist() {
  cat >"$metadata/jorv.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>Version</key><string>$1</string>
  <key>Location</key><string>/Library/Application Support/Quoventa/QvJORV/V1</string>
</dict>
</plist>
EOF
}
write_plist 2.19.0
echo "Installed: $service/Installer, version 2.19.0 (signed as team $team)"

step "Making the update bundle $bundle"
cp "$build/Setup" "$bundle/Contents/MacOS/Setup"
mkdir -p "$bundle/Contents/Helper"
cp -R "$here/resources/bundle/." "$bundle/Contents/Helper/"
(cd "$demo" && find Update -type f | sort | sed 's/^/    /')

# Setup sees the demo tree as the machine; nobody sits at the console, and
# without a display the alert's texts go to standard error.
run_setup() {
  local status=0
  printf '$ Setup %s\n' "$*"
  env -u DISPLAY -u WAYLAND_DISPLAY QV_PLATFORM_ROOT="$root" QV_CONSOLE_USER= \
    "$bundle/Contents/MacOS/Setup" "$@" || status=$?
  echo "exit code: $status"
}

step "Hand-over: Setup starts the installer service (and waits for it)"
run_setup
step "Hand-over with options; the installer's own exit code (7) comes back with --wait"
DEMO_INSTALLER_EXIT=7 run_setup --wait --show_eula --compatible_version 2.0 --verbose

step "Refusal: the installer service is missing (3051; a shell sees its low eight bits, 235)"
mv "$metadata/jorv.plist" "$work/jorv.plist.away"
run_setup
step "Refusal: the installer service is too old (3050, seen as 234)"
write_plist 1.15.2
run_setup
step "The same refusal, silent: no alert, only the exit code"
run_setup --silent

step "The log"
log="$(find "$root" -name LauncherApp.log -print -quit)"
echo "Setup's log file: $log"
sed 's/^/    /' "$log"
echo
echo "Demo folder (kept): $demo"
