#!/usr/bin/env bash
# Builds the Debian package from a Linux build tree with dpkg-deb:
#   scripts/build-deb.sh  ->  BUILD_DIR/orvik-print-agent_<version>_amd64.deb
#   BUILD_DIR   build tree (default build; configured by scripts/build.sh)
# The package is staged by hand rather than by CPack so that the maintainer
# scripts, the stripped binaries, the compressed man pages and changelog and
# the dpkg-shlibdeps dependencies are exactly what Debian's policy (and
# lintian) expect. The last line of standard output names the package.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
package=orvik-print-agent

if [ ! -f "$build_dir/build.ninja" ]; then
    BUILD_DIR=$build_dir scripts/build.sh >/dev/null
fi
cmake --build "$build_dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    --target orvik-print-agent orvik-impose >&2
version=$(sed -n 's/^#define ORVIK_APP_VERSION_TEXT "\(.*\)"$/\1/p' "$build_dir/generated/orvik_version.hpp")
architecture=$(dpkg --print-architecture)
work=$build_dir/deb
root=$work/debian/$package
rm -rf "$work"
mkdir -p "$root/DEBIAN"

install -D -m 0755 "$build_dir/orvik-print-agent" "$root/usr/bin/orvik-print-agent"
install -D -m 0755 "$build_dir/orvik-impose" "$root/usr/bin/orvik-impose"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
    "$root/usr/bin/orvik-print-agent" "$root/usr/bin/orvik-impose"
install -D -m 0644 packaging/linux/orvik-print-agent.service \
    "$root/usr/lib/systemd/user/orvik-print-agent.service"
for page in orvik-print-agent.1 orvik-impose.1; do
    install -D -m 0644 "packaging/man/$page" "$root/usr/share/man/man1/$page"
    gzip -9n "$root/usr/share/man/man1/$page"
done
doc=$root/usr/share/doc/$package
install -D -m 0644 packaging/debian/copyright "$doc/copyright"
install -D -m 0644 packaging/debian/README.Debian "$doc/README.Debian"
install -D -m 0644 packaging/debian/lintian-overrides "$root/usr/share/lintian/overrides/$package"
release_date=$(date -R -u -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")
cat >"$doc/changelog" <<CHANGES
$package ($version) unstable; urgency=medium

  * Release $version.

 -- Orvik <support@orvik.example>  $release_date
CHANGES
gzip -9n "$doc/changelog"
for script in preinst postinst prerm postrm; do
    install -m 0755 "packaging/debian/$script" "$root/DEBIAN/$script"
done

# Shared-library dependencies, as dpkg-shlibdeps reads them from the binaries.
cat >"$work/debian/control" <<CONTROL
Source: $package

Package: $package
Architecture: any
CONTROL
depends=$(cd "$work" && dpkg-shlibdeps -O -e "debian/$package/usr/bin/orvik-print-agent" \
    -e "debian/$package/usr/bin/orvik-impose" |
    sed -n 's/^shlibs:Depends=//p')
installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $architecture
Maintainer: Orvik <support@orvik.example>
Installed-Size: $installed_size
Depends: $depends
Recommends: cups, libreoffice-writer | libreoffice-writer-nogui, libreoffice-calc | libreoffice-calc-nogui, libreoffice-impress | libreoffice-impress-nogui, zenity
Section: utils
Priority: optional
Homepage: https://orvik.example/print-agent
Description: silent printing on this machine for a browser application
 Orvik Print Agent serves a small HTTP and JSON interface on 127.0.0.1:8008
 through which a paired web application uploads documents (PDF, Office
 files, images), prepares them for print (page selection, numbering, N-up,
 booklets) and prints them on the local CUPS printers without a print
 dialog, from a durable queue. It starts with each user's graphical session.
 .
 orvik-impose runs the same preparation and merging from the command line.
CONTROL
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2 >DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb=$build_dir/${package}_${version}_${architecture}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >&2
echo "$deb"
