# Strict warnings for our own targets; third-party headers come in as SYSTEM.
add_library(halvora_warnings INTERFACE)
target_compile_options(halvora_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(HALVORA_WERROR)
  target_compile_options(halvora_warnings INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(halvora_warnings INTERFACE -Wthread-safety)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports std::string's own operator+ as an overlapping memcpy once optimised with
  # _FORTIFY_SOURCE (GCC bug 105651, fixed in 13); a false alarm that must not fail a -Werror build.
  target_compile_options(halvora_warnings INTERFACE -Wno-restrict)
endif()
target_compile_definitions(halvora_warnings INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)

# halvora_library(NAME [LINK libs...] [PRIVATE_LINK libs...]): a library target made of every source
# in the calling folder but main.cpp. New files are picked up when CMake runs again.
function(halvora_library name)
  cmake_parse_arguments(ARG "" "" "LINK;PRIVATE_LINK" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$") # a program's entry stays out of its library
  if(NOT _sources)
    # Headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE halvora_warnings ${ARG_PRIVATE_LINK})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
