# The library's sources: every .cpp of the subsystem folders of src/ but the R
# package's tree objects (host/r_*.cpp). Those call all of R's API, which only R
# itself provides: R builds them from src/Makevars, the library goes without.
#
# The library's and the benchmark's builds include this file; the builds that
# are not CMake's (the Windows cross build, the fuzzer) run it as a script,
#   cmake -DVORN_SRC=path/to/src -P cmake/VornSources.cmake
# which prints the sources, one per line.

# vorn_library_sources(OUT SRC): the sources below the directory SRC, sorted.
function(vorn_library_sources out src)
  set(folders core tree search io host)
  list(TRANSFORM folders REPLACE "(.+)" "${src}/\\1/*.cpp")
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB sources ${folders})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${folders})
  endif()
  list(FILTER sources EXCLUDE REGEX "/host/r_[^/]*\\.cpp$")
  list(SORT sources)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT VORN_SRC)
    message(FATAL_ERROR "usage: cmake -DVORN_SRC=path/to/src -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  vorn_library_sources(sources ${VORN_SRC})
  list(JOIN sources "\n" lines)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${lines}")
endif()
