# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 32-bit ARM Linux (Debian armhf) with Debian's
# arm-linux-gnueabihf tool chain; libraries come from multiarch :armhf packages.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
# Programs run under qemu-arm (binfmt, or CMAKE_CROSSCOMPILING_EMULATOR below).
include(${CMAKE_CURRENT_LIST_DIR}/debian_multiarch.cmake)
tekoj_debian_multiarch(arm arm-linux-gnueabihf arm-linux-gnueabihf)
find_program(TEKOJ_QEMU_ARM qemu-arm)
if(TEKOJ_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TEKOJ_QEMU_ARM})
endif()
