# The layers run one way: a folder's sources include only its own headers and
# those of the folders it stands on. This table is the layer diagram of
# docs/internals.md; changing it changes the architecture.
# Use: cmake -DROOT=<source tree> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
set(layers
    "engine:"
    "numeric: engine"
    "corelib: numeric engine"
    "control: graphics corelib numeric engine"
    "markup:"
    "graphics: corelib numeric engine"
    "runtime: graphics control corelib numeric markup engine platform"
    "platform:"
    "shell: runtime graphics control corelib numeric markup engine platform"
    "tools: shell runtime graphics control corelib numeric markup engine platform")

set(folders "")
foreach(entry IN LISTS layers)
  string(REGEX MATCH "^[a-z]+" folder "${entry}")
  list(APPEND folders ${folder})
endforeach()

set(faults "")
foreach(entry IN LISTS layers)
  string(REGEX MATCH "^[a-z]+" folder "${entry}")
  string(REGEX REPLACE "^[a-z]+:" "" allowed "${entry}")
  separate_arguments(allowed UNIX_COMMAND "${allowed}")
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z]+)/.*" "\\1" target "${line}")
      if(target STREQUAL folder OR NOT target IN_LIST folders OR target IN_LIST allowed)
        continue()
      endif()
      file(RELATIVE_PATH name ${ROOT} ${source})
      string(STRIP "${line}" line)
      list(APPEND faults "${name}: ${line} (${folder} does not stand on ${target})")
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Includes against the layers:\n${text}")
endif()
