#!/usr/bin/env bash
# Packs a Windows build into its installer with NSIS:
#   scripts/windows/package.sh BUILD_DIR [OUT_DIR]
# -> OUT_DIR/orvik-print-agent-setup-<version>.exe (OUT_DIR: BUILD_DIR).
# The executables are staged in OUT_DIR/installer-files (the agent under its
# installed name, OrvikPrintAgent.exe) and signed there, with the installer's
# uninstaller and then the installer itself, when ORVIK_SIGN_CERT and
# ORVIK_SIGN_KEY are set (scripts/windows/sign.sh); the build's own
# executables are left as they are.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=$(cd "$1" && pwd)
out_dir=${2:-$build_dir}
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)

version=$(sed -n 's/^#define ORVIK_APP_VERSION_TEXT "\(.*\)"$/\1/p' "$build_dir/generated/orvik_version.hpp")
[ -n "$version" ] || { echo "no version in $build_dir/generated/orvik_version.hpp" >&2; exit 1; }

stage=$out_dir/installer-files
rm -rf "$stage"
mkdir -p "$stage"
cp "$build_dir/orvik-print-agent.exe" "$stage/OrvikPrintAgent.exe"
cp "$build_dir/orvik-impose.exe" "$build_dir/orvik-print-agent.ico" "$stage/"

sign_defines=()
if [ -n "${ORVIK_SIGN_CERT:-}" ] && [ -n "${ORVIK_SIGN_KEY:-}" ]; then
    signing=1
    scripts/windows/sign.sh "$stage/OrvikPrintAgent.exe" "$stage/orvik-impose.exe"
    sign_defines=("-DSIGN_COMMAND=$PWD/scripts/windows/sign.sh")
else
    signing=0
    echo "Windows installer: not signed (ORVIK_SIGN_CERT and ORVIK_SIGN_KEY are not set)" >&2
fi

setup=$out_dir/orvik-print-agent-setup-$version.exe
makensis -V2 -INPUTCHARSET UTF8 "-DVERSION=$version" "-DSTAGE=$stage" "-DOUTFILE=$setup" \
    "${sign_defines[@]}" packaging/windows/installer.nsi >&2
if [ "$signing" = 1 ]; then
    scripts/windows/sign.sh "$setup"
    echo "Windows installer: signed" >&2
fi
echo "$setup"
