# The Windows builds: the loader executable and the Windows helper programs
# used by the end-to-end tests.
enable_language(RC)

# Size first: the loader is paid for on every download (scripts/size.sh
# checks the budget). No -fdata-sections: with it this compiler stores every
# zero-initialised global as file data instead of leaving it to .bss, which
# costs more than the unused data it lets the linker drop.
set(JOX_WIN_COMPILE -Os -ffunction-sections)
# No C++ exceptions and no run-time type information in the Windows builds:
# errors travel as values (src/common/Errors.h), and the exception runtime
# (unwinder, personality routine, unwind tables, type information) would
# cost the loader some 46 KB. The native builds keep exceptions: the tests'
# stand-in ends a "process" by throwing back to the test.
set(JOX_WIN_CXX_FLAGS $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions> $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
list(APPEND JOX_WIN_COMPILE ${JOX_WIN_CXX_FLAGS})
# The Windows helper programs of the end-to-end tests too.
add_compile_options(${JOX_WIN_CXX_FLAGS})
# With nothing to unwind, the 32-bit loader's own code needs no unwind tables
# either. The 64-bit calling convention requires them of every function that
# is not a leaf, so the 64-bit build keeps them.
#
# The 32-bit product is also built for size where the 64-bit build has no
# choice or nothing to gain:
# - the stack is kept 4-byte aligned, as the 32-bit Windows ABI asks (GCC's
#   default is 16, for SSE code, which the loader never uses);
# - data is aligned as the ABI asks too: GCC's default gives every array of
#   32 bytes or more 32-byte alignment, for vector loads the loader never
#   makes, at the cost of padding between the constants;
# - arguments are pushed rather than stored into a frame kept large enough
#   for every call. GCC only does that without stack probes, so the probes
#   are off, except in the one unit whose frames exceed a page
#   (JOX_PROBED_SOURCES); tests/build/check_stack_probes.py proves on the
#   built file that no frame of a page or more goes unprobed;
# - switches compile to compare chains instead of jump tables;
# - a function called once is not inlined for that reason alone (at the
#   link that is most of the loader's steps, and inlining them grows it);
# - the whole program is optimised at the link (see SetupLdr below).
set(JOX_SIZE_COMPILE)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND JOX_WIN_COMPILE -fno-asynchronous-unwind-tables)
  set(JOX_SIZE_COMPILE -mpreferred-stack-boundary=2 -malign-data=abi -mno-accumulate-outgoing-args
    -mno-stack-arg-probe -fno-jump-tables -fno-inline-functions-called-once -flto -ffat-lto-objects)
  list(APPEND JOX_WIN_COMPILE ${JOX_SIZE_COMPILE})
endif()
# The units with frames of a page or more: the command line's parameter
# buffers. Their functions keep the probe wherever the link-time optimiser
# puts them.
set(JOX_PROBED_SOURCES src/common/CommandLine.cpp)
# No time stamp in the header: the same bytes from every build (the release
# archives carry joxpack.exe and the loaders).
set(JOX_WIN_LINK -static -static-libgcc -static-libstdc++ -s -Wl,--gc-sections
  -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-insert-timestamp)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  list(APPEND JOX_WIN_LINK -Wl,--high-entropy-va)
endif()
# The loader starts at its own entry point (src/SetupLdr/Main.cpp) without
# the C runtime's start-up code: no argument parsing, no constructor or TLS
# tables, no pseudo-relocations, no unwind registration. C symbols of the
# 32-bit build carry a leading underscore.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(JOX_LOADER_ENTRY _LoaderEntry)
else()
  set(JOX_LOADER_ENTRY LoaderEntry)
endif()
# The same bytes from every build: no time stamp in the header. The linker's
# map is kept for the start-up check below.
set(JOX_LOADER_MAP ${CMAKE_BINARY_DIR}/SetupLdr.map)
# No C runtime library either (src/common/CLibrary.cpp has the functions it
# would bring): only the system DLLs the loader calls, and the compiler's
# support library (the stack probe). A call into the C runtime fails the link.
set(JOX_LOADER_LINK -nostartfiles -nodefaultlibs -Wl,-e,${JOX_LOADER_ENTRY} -Wl,--no-insert-timestamp
  -Wl,-Map=${JOX_LOADER_MAP})

# zlib's inflater for the loader, compiled from Debian's source package
# (scripts/zlib-source.sh fetches it once) for size: only the five units that
# inflating a zlib stream needs, no gzip support, no default allocator (the
# loader always brings its own, src/package/ZlibGlue.cpp), every function in a
# section of its own for the linker to drop. BUILDFIXED: the fixed Huffman
# tables are built on first use into zero-initialised storage instead of
# being stored (2 KB of file); that first use is not thread-safe, and the
# loader inflates on one thread only. No -fdata-sections, as for the loader
# (see JOX_WIN_COMPILE): it would move that storage into the file.
set(JOX_ZLIB_VERSION 1.2.13)
if(DEFINED ENV{JOX_ZLIB_SOURCE})
  set(JOX_ZLIB_SOURCE_DIR $ENV{JOX_ZLIB_SOURCE} CACHE PATH "Where scripts/zlib-source.sh put the zlib source")
else()
  set(JOX_ZLIB_SOURCE_DIR /opt/jox-zlib CACHE PATH "Where scripts/zlib-source.sh put the zlib source")
endif()
set(JOX_ZLIB_DIR ${JOX_ZLIB_SOURCE_DIR}/zlib)
if(NOT EXISTS ${JOX_ZLIB_DIR}/zlib.h)
  message(FATAL_ERROR "No zlib source in ${JOX_ZLIB_DIR}: run scripts/deps.sh (or scripts/zlib-source.sh)")
endif()
file(STRINGS ${JOX_ZLIB_DIR}/zlib.h JOX_ZLIB_FOUND_VERSION REGEX "^#define ZLIB_VERSION ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" JOX_ZLIB_FOUND_VERSION "${JOX_ZLIB_FOUND_VERSION}")
if(NOT JOX_ZLIB_FOUND_VERSION STREQUAL JOX_ZLIB_VERSION)
  message(FATAL_ERROR "${JOX_ZLIB_DIR} holds zlib ${JOX_ZLIB_FOUND_VERSION}, the loader is built with ${JOX_ZLIB_VERSION}: run scripts/zlib-source.sh")
endif()
add_library(jox_inflate STATIC
  ${JOX_ZLIB_DIR}/adler32.c ${JOX_ZLIB_DIR}/inflate.c ${JOX_ZLIB_DIR}/inftrees.c
  ${JOX_ZLIB_DIR}/inffast.c ${JOX_ZLIB_DIR}/zutil.c)
target_include_directories(jox_inflate SYSTEM PUBLIC ${JOX_ZLIB_DIR})
target_compile_definitions(jox_inflate PRIVATE NO_GZIP Z_SOLO BUILDFIXED)
target_compile_options(jox_inflate PRIVATE -Os -ffunction-sections)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_options(jox_inflate PRIVATE -fno-asynchronous-unwind-tables ${JOX_SIZE_COMPILE})
endif()

# The real side of the system seam.
target_sources(loader PRIVATE src/common/Win32.cpp)
target_compile_options(loader PRIVATE ${JOX_WIN_COMPILE})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set_source_files_properties(${JOX_PROBED_SOURCES} TARGET_DIRECTORY loader PROPERTIES
    COMPILE_OPTIONS "-mstack-arg-probe;-maccumulate-outgoing-args")
endif()
# comctl32 is loaded at run time (Win32.cpp), never imported.
target_link_libraries(loader PUBLIC advapi32)

# Resources: the manifest names the build's own architecture ("x86" for the
# product, "amd64" for the 64-bit build).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(JOX_MANIFEST_ARCH amd64)
else()
  set(JOX_MANIFEST_ARCH x86)
endif()
set(JOX_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)
set(JOX_SOURCE_RESOURCES ${CMAKE_SOURCE_DIR}/src/resources)
configure_file(src/resources/SetupLdr.manifest.in ${JOX_RESOURCE_DIR}/SetupLdr.manifest @ONLY)
configure_file(src/resources/SetupLdr.rc.in ${JOX_RESOURCE_DIR}/SetupLdr.rc @ONLY)
# The C functions that stand in for the C runtime's: the loader's, and the
# seam test's below.
set(JOX_C_LIBRARY_SOURCE src/common/CLibrary.cpp)
add_executable(SetupLdr WIN32 src/SetupLdr/Main.cpp ${JOX_C_LIBRARY_SOURCE} src/package/ZlibCrc32.cpp
  ${JOX_RESOURCE_DIR}/SetupLdr.rc)
# The resource compiler reports no dependencies: the files the script pulls
# in are named here, so that a new icon or manifest is built in.
set_source_files_properties(${JOX_RESOURCE_DIR}/SetupLdr.rc PROPERTIES
  OBJECT_DEPENDS "${JOX_SOURCE_RESOURCES}/MainIcon.ico;${JOX_RESOURCE_DIR}/SetupLdr.manifest")
target_compile_options(SetupLdr PRIVATE ${JOX_WIN_COMPILE})
target_link_options(SetupLdr PRIVATE ${JOX_WIN_LINK} ${JOX_LOADER_LINK})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Link-time optimisation of the whole program. This linker (binutils
  # 2.40) crashes when it runs the optimiser itself through its plugin, so
  # the compiler driver does it (-fno-use-linker-plugin): it links the
  # objects' ordinary code once (the objects carry both, -ffat-lto-objects),
  # optimises the program and links again. It finds optimiser input only in
  # objects named on the command line, so the loader's and zlib's objects
  # are linked as objects, not from their libraries. Only the entry point is
  # seen from outside (-fwhole-program).
  target_sources(SetupLdr PRIVATE $<TARGET_OBJECTS:loader> $<TARGET_OBJECTS:jox_inflate>)
  target_include_directories(SetupLdr PRIVATE src)
  target_link_libraries(SetupLdr PRIVATE advapi32 user32 kernel32 gcc)
  target_link_options(SetupLdr PRIVATE -Os ${JOX_SIZE_COMPILE} -fno-use-linker-plugin -fwhole-program)
  add_dependencies(SetupLdr loader jox_inflate)
  # The loader's own layout (the script says why): the imports in the
  # read-only constant data, the unwind tables discarded.
  set(JOX_LOADER_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/SetupLdr-i686.ld)
  target_link_options(SetupLdr PRIVATE -Wl,-T,${JOX_LOADER_SCRIPT})
  set_property(TARGET SetupLdr APPEND PROPERTY LINK_DEPENDS ${JOX_LOADER_SCRIPT})
else()
  target_link_libraries(SetupLdr PRIVATE loader advapi32 user32 kernel32 gcc)
endif()
# The product's headers in one 512-byte step of the file: no DOS stub
# program, the PE headers right after the DOS header (cmake/compact_headers.py;
# five sections fit).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(TARGET SetupLdr POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/compact_headers.py $<TARGET_FILE:SetupLdr>
    VERBATIM)
endif()
# Nothing may need to run before the entry point: the build fails when the
# linker placed a static constructor or destructor, a TLS callback or
# thread-local data in the loader (tests/build/check_startup.py). Then the
# file's SHA-256, its loader hash and whether that is a released loader
# (docs/known-loaders.txt, cmake/loader_hash.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(TARGET SetupLdr POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/build/check_startup.py ${JOX_LOADER_MAP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/loader_hash.py $<TARGET_FILE:SetupLdr>
          ${CMAKE_SOURCE_DIR}/docs/known-loaders.txt
  VERBATIM)

# The real side of the seam and the C functions, checked under Wine
# (tests/e2e/SeamTest.cpp, e2e.<build>.seam): linked as the loader is, from
# the loader's library and the same C functions, compiled with the same
# options. The test's own calls of the C functions must reach them, not the
# compiler's built-in versions.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(JOX_SEAM_TEST_ENTRY _SeamTestEntry)
else()
  set(JOX_SEAM_TEST_ENTRY SeamTestEntry)
endif()
add_executable(seam_test tests/e2e/SeamTest.cpp ${JOX_C_LIBRARY_SOURCE})
target_compile_options(seam_test PRIVATE ${JOX_WIN_COMPILE} -Wall -Wextra)
set_source_files_properties(tests/e2e/SeamTest.cpp TARGET_DIRECTORY seam_test PROPERTIES COMPILE_OPTIONS -fno-builtin)
target_link_options(seam_test PRIVATE ${JOX_WIN_LINK} -nostartfiles -nodefaultlibs -Wl,-e,${JOX_SEAM_TEST_ENTRY})
target_link_libraries(seam_test PRIVATE loader advapi32 user32 kernel32 gcc)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The loader's objects carry optimiser input too: this linker crashes when
  # its plugin reads it (see SetupLdr above), so it links their ordinary code.
  target_link_options(seam_test PRIVATE -fno-use-linker-plugin)
endif()

# What every test program of the Windows builds links with: no run-time
# libraries of MinGW's to be found beside it.
set(JOX_TOOL_LINK_STATIC -static -static-libgcc -static-libstdc++ -s)
foreach(tool reportfiles boxwatch engine planted attacker)
  add_subdirectory(tools/${tool})
endforeach()
# The sample engine that the archives carry as source (docs/engine-authors.md).
add_subdirectory(samples/engine)

# joxpack.exe, in the x86_64 tree: the packaging tool, built from the same
# sources as on Linux (only its platform file and the host side of the seam
# differ). The tools have a loader library of their own: without the real
# seam (they bring tools/hostseam), linked with the whole of MinGW's zlib
# (building deflates), and compiled with exceptions, which the inspector's
# out-of-memory handler throws through the loader's readers, so that their
# owners clean up.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_library(loader_tools STATIC ${JOX_LOADER_SOURCES})
  target_include_directories(loader_tools PUBLIC src)
  target_link_libraries(loader_tools PUBLIC ${JOX_ZLIB})
  set(JOX_TOOLS_LOADER loader_tools)
  set(JOX_TOOLS_COMPILE -fexceptions)
  target_compile_options(loader_tools PRIVATE -Wall -Wextra ${JOX_TOOLS_COMPILE})
  foreach(dir tools/hostseam tools/packwriter tools/joxpack)
    add_subdirectory(${dir})
  endforeach()
endif()
