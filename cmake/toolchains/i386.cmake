# SPDX-License-Identifier: BSD-3-Clause
# Build for 32-bit x86 Linux (Debian i386) with Debian's i686-linux-gnu tool
# chain; libraries come from multiarch :i386 packages. The i686 baseline has
# no SSE2: the SSE2 and AVX2 kernels are compiled with their own flags and
# chosen at run time.
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i386.cmake
# The programs run directly on an x86-64 Linux host whose kernel runs 32-bit
# programs; on one built without that (exec gives "Exec format error") they
# run under qemu-i386, which reports SSE2 and AVX2 like the host does.
include(${CMAKE_CURRENT_LIST_DIR}/debian_multiarch.cmake)
tekoj_debian_multiarch(i686 i686-linux-gnu i386-linux-gnu)
# The i386 loader from libc6:i386 is the probe: it runs only where the kernel
# runs 32-bit programs.
find_program(TEKOJ_QEMU_I386 qemu-i386)
execute_process(COMMAND /lib/ld-linux.so.2 --version RESULT_VARIABLE TEKOJ_I386_NATIVE OUTPUT_QUIET ERROR_QUIET)
if(NOT TEKOJ_I386_NATIVE EQUAL 0 AND TEKOJ_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TEKOJ_QEMU_I386})
endif()
