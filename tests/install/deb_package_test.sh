#!/usr/bin/env bash
# The Debian package as a user installs it: where its files go, what it
# depends on, what lintian and AppStream make of it, and its plugin found in
# GStreamer's own folder with no variable set, tried in a copy of the
# package's tree rather than the system's.
#   deb_package_test.sh QEL_DEB
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What software centres read: valid metadata whose launchable entry is in the
# tree, of the package's version, offering the types its entry opens.
check_appstream() {
  local root=$1 validated metainfo desktop release types entry_types
  validated=$(appstreamcli validate-tree --pedantic --strict --no-net "$root" 2>&1) || fail "AppStream: $validated"
  for metainfo in "$root"/usr/share/metainfo/*.metainfo.xml; do
    desktop=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
    release=$(grep -m1 -o '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
    [ "$release" = "$version" ] || fail "$metainfo: its last release is $release, the package $version"
    types=$(sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1;:p' "$metainfo" | tr -d '\n')
    entry_types=$(sed -n 's/^MimeType=//p' "$root/usr/share/applications/$desktop")
    [ "$types" = "$entry_types" ] || fail "$metainfo offers '$types', its entry $desktop opens '$entry_types'"
  done
}

plugins_dir=$(pkg-config --variable=pluginsdir gstreamer-1.0)
vlc_plugins_dir=$(pkg-config --variable=pluginsdir vlc-plugin)
multiarch=$(gcc -print-multiarch)
files=$(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | grep -v '/$')
for f in /usr/bin/qel /usr/bin/Crypter /usr/bin/QEL_Player "$plugins_dir/libgstqel.so" \
  "/usr/lib/$multiarch/qel/libzrcryptosource.so" "/usr/lib/$multiarch/qel/libqel_gst_plugin.so" \
  "$vlc_plugins_dir/stream_filter/libqel_plugin.so" \
  /usr/share/qel/qel-classes.conf /usr/share/man/man1/{qel,Crypter,QEL_Player}.1.gz \
  /usr/share/doc/qel/copyright /usr/share/doc/qel/changelog.gz \
  /usr/share/metainfo/org.example.qel.{player,crypter}.metainfo.xml \
  /usr/share/mime/packages/qel.xml /usr/share/applications/qel-player.desktop \
  /usr/share/icons/hicolor/scalable/mimetypes/application-x-qel.svg; do
  grep -qx "$f" <<<"$files" || fail "the package lacks $f"
done
! grep -q '^/usr/local/' <<<"$files" || fail "files under /usr/local: $(grep '^/usr/local/' <<<"$files")"

depends=$(dpkg-deb -f "$deb" Depends)
for d in libssl3 libgstreamer1.0-0 libqt6widgets6 gstreamer1.0-plugins-base libfuse3-3 fuse3 libvlccore9; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done

# Debian's own checks at their default level: no error, no warning.
linted=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $linted"

version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -x "$deb" "$work/root"
check_appstream "$work/root"
zcat "$work/root/usr/share/doc/qel/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's last entry is $changelog_version, the package $version"

printf '%s\n' 7d90c4e1b35af28e06c9d14f7ab352e8 >"$work/key"
head -c 100000 /dev/urandom >"$work/clip.mp3"
"$work/root/usr/bin/qel" encrypt -k "$work/key" "$work/clip.mp3"
"$work/root/usr/bin/qel" verify -k "$work/key" "$work/clip.mp3.qel" >/dev/null || fail "the packaged qel"
# GStreamer's own folder, as the system would scan it, and nothing else.
inspected=$(GST_PLUGIN_SYSTEM_PATH="$work/root$plugins_dir" GST_PLUGIN_PATH= GST_REGISTRY="$work/registry.bin" \
  gst-inspect-1.0 qelsrc 2>&1) || fail "gst-inspect-1.0 qelsrc: $inspected"
grep -q 'GstQelSrc' <<<"$inspected" || fail "gst-inspect-1.0 qelsrc: $inspected"
# VLC's plugin cache, made as VLC's package's trigger makes it on install
# and removal, takes the module from the package's tree.
/usr/lib/"$multiarch"/vlc/vlc-cache-gen "$work/root$vlc_plugins_dir" || fail "vlc-cache-gen"
grep -qa 'stream_filter/libqel_plugin.so' "$work/root$vlc_plugins_dir/plugins.dat" ||
  fail "VLC's plugin cache lacks the module"
echo "Debian package OK"
