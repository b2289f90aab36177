# Cross build of the Windows DLL and its tests with mingw-w64 (POSIX threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# libstdc++, libgcc and winpthread linked in statically: executables and the
# DLL then import system DLLs only, and run under Wine without the toolchain's.
set(TARNIC_MINGW_LINK_FLAGS "-static")

# The library's objects hold hundreds of thousands of sections (every template
# instance has its own): GNU ar and ld take minutes over them, llvm-ar and lld
# seconds. TARNIC_GNU_LINKER=ON keeps the GNU tools.
option(TARNIC_GNU_LINKER "Link the Windows build with GNU ld and ar" OFF)
find_program(TARNIC_LLD ld.lld)
find_program(TARNIC_LLVM_AR llvm-ar)
find_program(TARNIC_LLVM_RANLIB llvm-ranlib)
if(NOT TARNIC_GNU_LINKER AND TARNIC_LLD AND TARNIC_LLVM_AR AND TARNIC_LLVM_RANLIB)
  set(CMAKE_AR ${TARNIC_LLVM_AR} CACHE FILEPATH "" FORCE)
  set(CMAKE_RANLIB ${TARNIC_LLVM_RANLIB} CACHE FILEPATH "" FORCE)
  string(APPEND TARNIC_MINGW_LINK_FLAGS
         " -wrapper ${CMAKE_CURRENT_LIST_DIR}/mingw-lld-wrapper,${TARNIC_LLD}")
  set(TARNIC_LINK_WITH_LLD ON)
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${TARNIC_MINGW_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${TARNIC_MINGW_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${TARNIC_MINGW_LINK_FLAGS}")

# Tests run under Wine through a harness that keeps a private prefix in the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
