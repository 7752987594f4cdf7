#!/usr/bin/env bash
# Installs the Debian packages that are missing, for running the programs or,
# with "test", also for the tests, the fuzz targets and the benchmarks:
#   tools/setup.sh run|test
set -euo pipefail
case "${1:-test}" in
  run | test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

# Building and running the programs.
PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  gstreamer1.0-x gstreamer1.0-alsa gstreamer1.0-pulseaudio
  libssl-dev libsecret-1-dev libqt6svg6 shared-mime-info
  libfuse3-dev fuse3
  libvlccore-dev
)
# The tests, the fuzz targets and their coverage (llvm), the benchmarks and
# the sanitizer builds, in addition (gst-play-1.0 for trying the plugin by
# hand): the keyring test runs a session bus of
# its own (dbus-daemon), and LeakSanitizer can match a suppression in ld.so
# only with its detached symbols (libc6-dbg).
if [ "${1:-test}" = test ]; then
  PACKAGES+=(
    gstreamer1.0-tools gstreamer1.0-plugins-base-apps
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev llvm libc6-dbg
    ffmpeg xvfb xauth x11-utils openbox xdotool fonts-dejavu-core fonts-liberation2
    man-db desktop-file-utils
    dpkg-dev file
    nginx-light gnome-keyring dbus-daemon libsecret-tools bash-completion strace
    lintian appstream
    fusefat dosfstools
    vlc-bin vlc-plugin-base libvlc-dev
    python3-cryptography
  )
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
