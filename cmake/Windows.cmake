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
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND JOX_WIN_COMPILE -fno-asynchronous-unwind-tables)
endif()
set(JOX_WIN_LINK -static -static-libgcc -static-libstdc++ -s -Wl,--gc-sections
  -Wl,--dynamicbase -Wl,--nxcompat)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  list(APPEND JOX_WIN_LINK -Wl,--high-entropy-va)
endif()

# The real side of the system seam.
target_sources(loader PRIVATE src/common/Win32.cpp)
target_compile_options(loader PRIVATE ${JOX_WIN_COMPILE})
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
add_executable(SetupLdr WIN32 src/SetupLdr/Main.cpp ${JOX_RESOURCE_DIR}/SetupLdr.rc)
target_compile_options(SetupLdr PRIVATE ${JOX_WIN_COMPILE})
target_link_options(SetupLdr PRIVATE ${JOX_WIN_LINK})
target_link_libraries(SetupLdr PRIVATE loader)
# Link-time optimisation across the loader's units: smaller code and fewer
# unwind tables.
set_property(TARGET loader SetupLdr PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
# The 32-bit loader unwinds nothing: no C++ exceptions, and the runtime that
# would read unwind tables is not linked. What zlib and the C runtime's
# start-up bring along (the ".eh_frame" section, cut to ".eh_fram" in the
# image) is dead weight, so it goes after linking.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_custom_command(TARGET SetupLdr POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.eh_fram $<TARGET_FILE:SetupLdr>
    VERBATIM)
endif()

foreach(tool boxwatch engine planted)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tools/${tool}/CMakeLists.txt)
    add_subdirectory(tools/${tool})
  endif()
endforeach()
