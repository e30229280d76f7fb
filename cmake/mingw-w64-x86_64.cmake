# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compilers, posix thread model (the
# one that gives std::thread and std::mutex their full meaning, as Qt expects).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TALLYSPOT_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALLYSPOT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALLYSPOT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TALLYSPOT_MINGW}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

# Libraries and headers of the target come only from mingw-w64's own tree and from the prefixes
# the build is given (the cross-built Qt and libjpeg); programs (moc, rcc) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TALLYSPOT_MINGW} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

