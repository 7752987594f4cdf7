#!/usr/bin/env bash
# The programs as a packager installs them: the layout, every file's
# libraries, a moved prefix, the desktop entries, the .qel type by name and
# by content, and a protected AVI played by playbin through the plugin.
#   installed_tree_test.sh BUILD_DIR LIBDIR [plain|sanitized]
# A plugin built with a sanitizer loads only into programs built with it, so
# a sanitized build leaves out GStreamer's own programs; its gstreamer_tests
# play through the plugin inside their own process instead.
set -euo pipefail
build=$(realpath "$1")
libdir=$2
build_kind=${3:-plain}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"  # moved after installing: nothing may name the old place
prefix=$work/prefix

[ "$(ls "$prefix/bin" | sort | tr '\n' ' ')" = "Crypter QEL_Player qel " ] || fail "bin/ holds: $(ls "$prefix/bin")"
for f in "$libdir/qel/libqel_com.so" "$libdir/qel/libqel_graph.so" "$libdir/qel/libqel_gst_elements.so" \
  "$libdir/qel/libqel_gst_plugin.so" "$libdir/qel/libzrcryptosource.so" \
  "$libdir/gstreamer-1.0/libgstqel.so" share/qel/qel-classes.conf share/applications/qel-player.desktop \
  share/applications/qel-crypter.desktop share/mime/packages/qel.xml \
  share/icons/hicolor/scalable/apps/qel-player.svg share/icons/hicolor/scalable/apps/qel-crypter.svg \
  share/icons/hicolor/scalable/mimetypes/application-x-qel.svg \
  share/metainfo/org.example.qel.player.metainfo.xml share/metainfo/org.example.qel.crypter.metainfo.xml; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done

while IFS= read -r file; do
  if file -b "$file" | grep -q '^ELF'; then
    ! ldd "$file" | grep -q 'not found' || fail "ldd $file: $(ldd "$file" | grep 'not found')"
  fi
done < <(find "$prefix" -type f \( -path '*/bin/*' -o -name '*.so' \))

# The loader reads an empty RUNPATH entry as the current folder, from which
# anyone could plant a library; every entry is relative to the file itself.
for tree in "$prefix" "$build"; do
  while IFS= read -r file; do
    file -b "$file" | grep -q '^ELF' || continue
    runpath=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
    [ -n "$runpath" ] || continue
    IFS=: read -ra entries <<<"$runpath:"
    for entry in "${entries[@]}"; do
      [[ $entry == '$ORIGIN'* ]] || fail "RUNPATH of $file has the entry '$entry': $runpath"
    done
  done < <(find "$tree/bin" "$tree/$libdir" -type f \( -perm -u+x -o -name '*.so' \))
done

desktop-file-validate "$prefix"/share/applications/*.desktop
grep -q '^MimeType=application/x-qel;$' "$prefix/share/applications/qel-player.desktop" || fail "player entry: no MimeType"
grep -q '^Exec=QEL_Player %f$' "$prefix/share/applications/qel-player.desktop" || fail "player entry: Exec takes no file"

printf '%s\n' 7d90c4e1b35af28e06c9d14f7ab352e8 >"$work/key"
cp "$build/media/clip.avi" "$work/clip.avi"
"$prefix/bin/qel" encrypt --key-file "$work/key" "$work/clip.avi"
"$prefix/bin/qel" info "$work/clip.avi.qel" | grep -q 'format version' || fail "installed qel info"
# A library planted in the folder the tool runs in is never loaded.
mkdir "$work/planted"
cp "$prefix/$libdir/qel/libqel_com.so" "$work/planted/libcrypto.so.3"  # lacks every symbol of the real one
for tool in "$prefix/bin/qel" "$build/bin/qel"; do
  (cd "$work/planted" && "$tool" info "$work/clip.avi.qel" >/dev/null) || fail "$tool loaded a library from its working folder"
done

update-mime-database "$prefix/share/mime"
cp "$work/clip.avi.qel" "$work/renamed.bin"
type_of() { XDG_DATA_DIRS="$prefix/share:/usr/share" gio info -a standard::content-type "$1" | sed -n 's/.*standard::content-type: //p'; }
[ "$(type_of "$work/clip.avi.qel")" = application/x-qel ] || fail "by name: $(type_of "$work/clip.avi.qel")"
[ "$(type_of "$work/renamed.bin")" = application/x-qel ] || fail "by content: $(type_of "$work/renamed.bin")"

if [ "$build_kind" = sanitized ]; then
  echo "installed tree OK (GStreamer's programs left out in a sanitized build)"
  exit 0
fi
inspected=$(GST_PLUGIN_PATH="$prefix/$libdir/gstreamer-1.0" GST_REGISTRY="$work/registry.bin" gst-inspect-1.0 qelsrc)
grep -q 'GstQelSrc' <<<"$inspected" || fail "gst-inspect-1.0 qelsrc does not show the element: $inspected"
# Through a link, as from the user's own plugin folder, the plugin finds its
# elements; a lone copy says what it lacks.
mkdir "$work/linked" "$work/copied"
ln -s "$prefix/$libdir/gstreamer-1.0/libgstqel.so" "$work/linked/"
cp "$prefix/$libdir/gstreamer-1.0/libgstqel.so" "$work/copied/"
linked=$(GST_PLUGIN_PATH="$work/linked" GST_REGISTRY="$work/registry-linked.bin" gst-inspect-1.0 qelsrc 2>&1) ||
  fail "gst-inspect-1.0 qelsrc through a link: $linked"
copied=$(GST_PLUGIN_PATH="$work/copied" GST_REGISTRY="$work/registry-copied.bin" gst-inspect-1.0 qelsrc 2>&1) || true
grep -q 'cannot load its elements from' <<<"$copied" || fail "a lone copy of the plugin says nothing: $copied"
played=$(GST_PLUGIN_PATH="$prefix/$libdir/gstreamer-1.0" GST_REGISTRY="$work/registry.bin" QEL_KEY_FILE="$work/key" \
  timeout 60 gst-launch-1.0 playbin "uri=qel://$work/clip.avi.qel" video-sink=fakesink audio-sink=fakesink 2>&1) ||
  fail "playbin: $played"
grep -q 'Got EOS' <<<"$played" || fail "playbin did not reach the end: $played"
echo "installed tree OK"
