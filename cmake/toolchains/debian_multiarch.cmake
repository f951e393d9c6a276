# SPDX-License-Identifier: BSD-3-Clause
# What the cross builds share: Debian's <triplet>-gcc tool chain, and
# libraries and pkg-config files of the multiarch packages of `libarch`.
macro(tekoj_debian_multiarch processor triplet libarch)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${processor})
  set(CMAKE_C_COMPILER ${triplet}-gcc)
  set(CMAKE_CXX_COMPILER ${triplet}-g++)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  set(CMAKE_LIBRARY_ARCHITECTURE ${libarch})
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${libarch}/pkgconfig:/usr/share/pkgconfig")
endmacro()
