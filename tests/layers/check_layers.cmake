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

# The engine's face for library authors and hosts: the only engine headers a
# folder above the engine includes (each says so in its opening comment). The
# rest are the machine's own; what a library needs of them is an entry of the
# face. The engine itself includes nothing from outside its folder.
set(engine_face
    engine/engine.h
    engine/breakpoll.h
    engine/enginebase.h
    engine/hostface.h
    engine/nativeface.h
    engine/extension_abi.h
    engine/builtinsupport.h
    engine/bytecode.h
    engine/indexing.h
    engine/searchpath.h
    engine/regionroom.h
    engine/values/valuestack.h
    engine/values/room.h
    engine/values/textformat.h
    engine/values/doublemath.h)

foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name ${ROOT} ${source})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      string(STRIP "${line}" line)
      if(folder STREQUAL "engine")
        if(NOT header MATCHES "^engine/")
          list(APPEND faults "${name}: ${line} (the engine includes nothing outside engine/)")
        endif()
      elseif(header MATCHES "^engine/" AND NOT header IN_LIST engine_face)
        list(APPEND faults "${name}: ${line} (not part of the engine's face)")
      endif()
    endforeach()
  endforeach()
endforeach()

# The runtime's face for hosts: the only runtime headers the shell and the
# tools include. What a native needs lies in runtime/runtimenative.h, what a
# host needs in runtime/runtimehost.h, and what both share in
# runtime/runtimebase.h; the rest of runtime/ is the runtime's own.
set(runtime_face
    runtime/runtime.h
    runtime/runtimebase.h
    runtime/runtimehost.h
    runtime/runtimenative.h
    runtime/nativetable.h
    runtime/variablestore.h
    runtime/descriptorslots.h)

foreach(folder shell tools)
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name ${ROOT} ${source})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"runtime/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      string(STRIP "${line}" line)
      if(NOT header IN_LIST runtime_face)
        list(APPEND faults "${name}: ${line} (not part of the runtime's face)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Includes against the layers:\n${text}")
endif()
