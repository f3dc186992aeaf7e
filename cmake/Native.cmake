# The native build: unit tests, tools and benchmarks, and what
# "cmake --install" installs.
enable_testing()

# The tools link the loader's library as it is (the Windows build gives them
# one of their own, cmake/Windows.cmake).
set(JOX_TOOLS_LOADER loader)
set(JOX_TOOLS_COMPILE)

# The Windows trees whose loaders and stand-in engines are installed, and
# which the tests of the built executables check (scripts/build.sh i686
# x86_64 builds them where the defaults point).
set(JOX_WIN32_DIR "${CMAKE_SOURCE_DIR}/build/i686" CACHE PATH
  "The i686 Windows build (scripts/build.sh i686) whose loader and stand-in engine are installed")
set(JOX_WIN64_DIR "${CMAKE_SOURCE_DIR}/build/x86_64" CACHE PATH
  "The x86_64 Windows build (scripts/build.sh x86_64) whose loader and stand-in engine are installed")

# JOX_TESTS=OFF leaves out the tests, benchmarks and fuzz replays (and the
# libraries they need): the release archives' tree builds only joxpack.
option(JOX_TESTS "Build the native tests, benchmarks and fuzz replays" ON)
set(JOX_NATIVE_DIRS tools/hostseam tools/packwriter tools/joxpack)
if(JOX_TESTS)
  list(APPEND JOX_NATIVE_DIRS tests bench fuzz)
endif()
foreach(dir IN LISTS JOX_NATIVE_DIRS)
  add_subdirectory(${dir})
endforeach()

# ---- the man page -----------------------------------------------------------
# joxpack(1), ${CMAKE_BINARY_DIR}/joxpack.1: made with joxpack
# (tools/joxpack/CMakeLists.txt, the target joxpack_manpage).

# ---- install ------------------------------------------------------------------
#   cmake --install build/native [--prefix DIR] [--strip]
# installs bin/joxpack, share/man/man1/joxpack.1 and share/jox-installer/:
# the loader and the stand-in engine of both Windows builds (i686/, x86_64/),
# the messages files, the list of known loaders, the authors' guides, the
# sample engine's source, the signing script, the license and the
# third-party notices.
# The Windows files come from the Windows trees (JOX_WIN32_DIR,
# JOX_WIN64_DIR, above).
set(JOX_SHARE share/jox-installer)

install(TARGETS joxpack RUNTIME DESTINATION bin)
install(FILES ${CMAKE_BINARY_DIR}/joxpack.1 DESTINATION share/man/man1)
install(FILES docs/known-loaders.txt LICENSE THIRD-PARTY DESTINATION ${JOX_SHARE})
install(PROGRAMS tools/joxpack/sign-package.sh DESTINATION ${JOX_SHARE})
# Every messages file, one per language.
install(DIRECTORY tools/joxpack/messages/ DESTINATION ${JOX_SHARE}/messages FILES_MATCHING PATTERN "*.txt")
# The guides for installer and engine authors, true for the tree they are
# installed in (tests/joxpack/test_dist_archive.py checks the files they
# name against the release archives). performance.md is about this source
# tree and stays in it.
install(FILES docs/installer-authors.md docs/engine-authors.md DESTINATION ${JOX_SHARE}/docs)
install(FILES tools/engine/README.md DESTINATION ${JOX_SHARE}/docs RENAME stand-in-engine.md)
# The sample engine's source and its Makefile (docs/engine-authors.md, "A sample engine").
install(FILES samples/engine/sample-engine.c samples/engine/Makefile DESTINATION ${JOX_SHARE}/sample-engine)
foreach(arch i686 x86_64)
  if(arch STREQUAL "i686")
    set(dir ${JOX_WIN32_DIR})
  else()
    set(dir ${JOX_WIN64_DIR})
  endif()
  set(files ${dir}/SetupLdr.exe ${dir}/tools/engine/engine.exe)
  # A missing tree fails the installation with the file and the way to make it.
  foreach(file IN LISTS files)
    install(CODE "if(NOT EXISTS \"${file}\")
      message(FATAL_ERROR \"${file} is missing: build it with scripts/build.sh ${arch} (or set JOX_WIN32_DIR / JOX_WIN64_DIR)\")
    endif()")
  endforeach()
  install(FILES ${files} DESTINATION ${JOX_SHARE}/${arch})
endforeach()
