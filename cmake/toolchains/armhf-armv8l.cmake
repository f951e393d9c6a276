# SPDX-License-Identifier: BSD-3-Clause
# The armhf cross build as a native build sees a 64-bit ARM host running
# 32-bit userland: its kernel reports the processor as armv8l, not arm. The
# NEON files must get -mfpu=neon under that name too.
#   cmake -S . -B build-armv8l -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf-armv8l.cmake
include(${CMAKE_CURRENT_LIST_DIR}/armhf.cmake)
set(CMAKE_SYSTEM_PROCESSOR armv8l)
