#!/usr/bin/env bash
# The main job: install what is needed, build the Linux library (with the
# virtual show) and the Windows DLL, pack the DLL with its install note and
# the user guide into dist/, and play the default virtual show. Run again, it
# reuses the build.
# Arguments are handed to the show (for example: --full for the longer show, or
# --scenario lag --seconds 20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh

version="$(sed -n 's/^project(QelTarvido VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
package="dist/QelTarvido-${version}.zip"
# The guide's pictures go into the zip as they are: none missing, none over
# the size a guide picture may take.
bash scripts/guide-pictures.sh --sizes
mkdir -p dist
staging="$(mktemp -d dist/.pack-XXXXXX)"
trap 'rm -rf "$staging"' EXIT
cp build/windows/QelTarvido.dll "$staging/"
sed "s/@VERSION@/${version}/" docs/INSTALL.txt > "$staging/INSTALL.txt"
cp docs/USER-GUIDE.md "$staging/"
cp -r docs/guide "$staging/"
rm -f "$package.partial"
(cd "$staging" && zip -q -X -r "../$(basename "$package").partial" QelTarvido.dll INSTALL.txt USER-GUIDE.md guide)
mv "$package.partial" "$package"
rm -rf "$staging"
trap - EXIT
echo "main: packed $package"

build/linux/show/tarvido-show --out show-out "$@"
