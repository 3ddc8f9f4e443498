#!/usr/bin/env bash
# Installs everything the two builds and the tests need, from Debian's packages.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  python3-glad                      # generates the GL loader at configure time
  libgtest-dev libgmock-dev libbenchmark-dev
  libegl-dev libegl1 libegl-mesa0 libgl1-mesa-dri libglx-mesa0   # headless GL 3.3 on llvmpipe
  libpng-dev libfreetype-dev fonts-dejavu-core                    # test pictures, the panel font
  glslang-tools                     # checks every shader as GLSL 330
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64                   # the Windows DLL
  wine wine64 xvfb xauth            # runs the Windows test host
  libavformat-dev libavcodec-dev libswscale-dev   # the virtual show decodes real footage
  libcli11-dev                      # the virtual show's command line
  libcairo2-dev                     # draws the virtual show's plots and captions
  opencv-doc                        # ships the show's default clip, examples/data/vtest.avi
  libopencv-video-dev               # DIS flow for the flow comparison and the classical yardstick (benchmarks only)
  mate-backgrounds                  # nature photos (up to 2560 px) the development clips film
  zip                               # packs the DLL for distribution
  clang-14 libclang-rt-14-dev       # the host-interface fuzzer (libFuzzer)
  valgrind                          # memcheck over short host sessions
)

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${packages[@]}"
