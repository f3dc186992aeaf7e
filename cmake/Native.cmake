# The native build: unit tests, tools and benchmarks.
enable_testing()

foreach(dir tools/hostseam tools/packwriter tools/joxpack tests bench fuzz)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
