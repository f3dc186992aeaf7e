# The native build: unit tests, tools and benchmarks.
enable_testing()

foreach(dir tools/hostseam tools/packwriter tools/joxpack tests bench fuzz)
  add_subdirectory(${dir})
endforeach()
