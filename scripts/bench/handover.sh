#!/usr/bin/env bash
# Hand-over: Setup starting a trivial signed installer, against starting that
# installer directly and against a shell script that reads the version, checks
# the signature with `openssl cms -verify` and then execs it.
#
#   scripts/bench/handover.sh BUILD_FOLDER     (BENCH_ROUNDS, BENCH_RUNS: how many)
#
# Everything runs under a temporary platform root with an installed service,
# as the demo does; nobody sits at the console there. Rounds are interleaved
# run by run (the order turning each time), and each figure is the median over
# the rounds of the mean of BENCH_RUNS runs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.bash"

build=${1:?usage: handover.sh BUILD_FOLDER}
rounds=${BENCH_ROUNDS:-7}
runs=${BENCH_RUNS:-30}
for tool in "$build/Setup" "$build/tools/qv_sign/qv_sign"; do
  [ -x "$tool" ] || { echo "handover: $tool is not built" >&2; exit 1; }
done
# Setup takes the temporary platform root only with the test hooks compiled in.
grep -Eq '^QV_TEST_HOOKS:BOOL=(ON|TRUE|YES|1)$' "$build/CMakeCache.txt" 2>/dev/null || {
  echo "handover: $build needs -DQV_TEST_HOOKS=ON (scripts/bench.sh configures it so)" >&2
  exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/qv-bench-handover.XXXXXX")"
trap 'rm -rf "$work"' EXIT
root="$work/root"
support="$root/Library/Application Support"
service="$support/Quoventa/QvJORV/V1"
metadata="$support/Quoventa/JORV"
update="$work/Update"
mkdir -p "$service/SetupRes" "$metadata" "$update" "$work/keys"

# The installed service: a signed installer that does nothing, its schema and
# its property list.
bench_make_signer "$build" "$work/keys"
printf 'int main(void) { return 0; }\n' >"$work/installer.c"
cc -O2 -o "$work/installer" "$work/installer.c"
bench_sign "$build" "$work/keys" "$work/installer" "$service/Installer"
chmod 755 "$service/Installer"
printf '%s\n' '<?xml version="1.0"?>' \
  '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"/>' >"$service/SetupRes/manifest.xsd"
plist="$metadata/jorv.plist"
cat >"$plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>Version</key><string>2.19.0</string>
  <key>Location</key><string>/Library/Application Support/Quoventa/QvJORV/V1</string>
</dict>
</plist>
EOF

# The update: Setup as a plain executable with its set-up files beside it.
cp "$build/Setup" "$update/Setup"
cp -R "$(cd "$here/../.." && pwd)/resources/bundle/." "$update/"
args=(--install_mode install --manifest "$update/setup.xml"
      --manifest_xsd "$service/SetupRes/manifest.xsd" --hide_eula --offline_mode)

# The shell script peer: the same checks by hand, then exec.
script="$work/handover-script.sh"
cat >"$script" <<EOF
#!/bin/sh
set -e
version=\$(sed -n 's:.*<key>Version</key><string>\([^<]*\)</string>.*:\1:p' '$plist')
[ -n "\$version" ] || exit 3051
IFS=. read -r major minor rest <<VERSION
\$version
VERSION
[ "\$major" -gt 1 ] || { [ "\$major" -eq 1 ] && [ "\${minor:-0}" -ge 16 ]; } || exit 3050
installer='$service/Installer'
# Trailer: [content][DER signature][DER length, 8 bytes little-endian]["QVCMSSIG"]
size=\$(stat -c %s "\$installer")
length=\$(od -An -tu8 -j \$((size - 16)) -N8 "\$installer" | tr -d ' ')
content=\$((size - 16 - length))
tmp=\$(mktemp -d)
trap 'rm -rf "\$tmp"' EXIT
head -c \$content "\$installer" >"\$tmp/content"
tail -c \$((length + 16)) "\$installer" | head -c \$length >"\$tmp/signature"
openssl cms -verify -binary -inform DER -in "\$tmp/signature" -content "\$tmp/content" \\
  -CAfile '$build/dev-signing/root.pem' -purpose any -out /dev/null 2>/dev/null
rm -rf "\$tmp"
trap - EXIT
exec "\$installer" "\$@"
EOF
chmod 755 "$script"

export QV_PLATFORM_ROOT="$root"
unset DISPLAY WAYLAND_DISPLAY QV_CONSOLE_USER

run_setup() { "$update/Setup"; }
run_direct() { "$service/Installer" "${args[@]}"; }
run_script() { "$script" "${args[@]}"; }
# For scale: Setup refusing silently (service too old) checks no signature and
# starts nothing; its exit code is 3050, seen as 234.
run_refusal() {
  local status=0
  "$update/Setup" --silent --compatible_version 99 || status=$?
  [ "$status" -eq 234 ]
}

# Each peer must hand over (or refuse) before it is timed.
for peer in run_setup run_direct run_script run_refusal; do
  "$peer" >/dev/null 2>&1 || { echo "handover: $peer failed ($?)" >&2; exit 1; }
done
log="$(find "$root" -name LauncherApp.log -print -quit)"
grep -q "Successfully launched JORV Installer" "$log" ||
  { echo "handover: Setup did not hand over; its log: $log" >&2; exit 1; }

bench_interleaved "$rounds" "$runs" run_setup run_direct run_script run_refusal

# shellcheck disable=SC2086
setup=$(bench_median ${bench_times[run_setup]})
# shellcheck disable=SC2086
direct=$(bench_median ${bench_times[run_direct]})
# shellcheck disable=SC2086
script_ms=$(bench_median ${bench_times[run_script]})
# shellcheck disable=SC2086
refusal=$(bench_median ${bench_times[run_refusal]})

printf 'hand-over to a trivial signed installer: median of %d interleaved rounds of %d runs (ms per run)\n' \
  "$rounds" "$runs"
printf '  %-36s %9s %14s\n' "" "ms" "x direct start"
printf '  %-36s %9.2f %13sx\n' "installer started directly" "$direct" "1.00"
printf '  %-36s %9.2f %13sx\n' "Setup hand-over" "$setup" "$(bench_ratio "$setup" "$direct")"
printf '  %-36s %9.2f %13sx\n' "sh + openssl cms -verify, exec" "$script_ms" "$(bench_ratio "$script_ms" "$direct")"
printf '  %-36s %9.2f %13sx\n' "Setup refusing silently (no check)" "$refusal" "$(bench_ratio "$refusal" "$direct")"
printf '  Setup / direct start: %sx (goal <= 3)   script / Setup: %sx (goal >= 5)\n' \
  "$(bench_ratio "$setup" "$direct")" "$(bench_ratio "$script_ms" "$setup")"
