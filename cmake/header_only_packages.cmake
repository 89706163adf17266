# Header-only Debian packages for every build. A native build finds them as usual; the Windows
# cross-build cannot search the host's /usr/include as a whole (its system headers would shadow
# the MinGW ones), so it sees each package through an include folder of its own that holds only
# a link to that package's headers.
#
# kvrelay_header_only_package(<target> <header to look for> <folder to link>)
#   kvrelay_header_only_package(nlohmann_json::nlohmann_json nlohmann/json.hpp nlohmann)
function(kvrelay_header_only_package target header folder)
  if(TARGET ${target})
    return()
  endif()
  find_path(host_include ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT host_include)
    message(FATAL_ERROR "${header} not found under /usr/include: run scripts/install-deps.sh")
  endif()
  set(links ${CMAKE_BINARY_DIR}/host-headers/${folder})
  file(MAKE_DIRECTORY ${links})
  file(CREATE_LINK ${host_include}/${folder} ${links}/${folder} SYMBOLIC)
  string(REPLACE "::" "_" name ${target})
  add_library(${name}_host_headers INTERFACE)
  target_include_directories(${name}_host_headers SYSTEM INTERFACE ${links})
  add_library(${target} ALIAS ${name}_host_headers)
  unset(host_include CACHE)
endfunction()

if(CMAKE_CROSSCOMPILING)
  kvrelay_header_only_package(nlohmann_json::nlohmann_json nlohmann/json.hpp nlohmann)
else()
  find_package(nlohmann_json 3 REQUIRED)
endif()
