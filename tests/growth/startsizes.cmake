# Runs each script from a range of start blocks and once from 1 GiB, and
# compares what it prints (less the lines that report a growth) and its exit
# status: a shortage met at any start size must be grown for, never give a
# smaller result, a cut message or a failure the large block does not have.
# Use: cmake -DRVO=<rvo> "-DSCRIPTS=<a.rvl;...>" -DFROM=<bytes> -DTO=<bytes> -DSTEP=<bytes> -DWORK=<folder>
#        -P startsizes.cmake
set(large 1073741824)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run script block out)
  set(ENV{RVO_BLOCK_BYTES} ${block})
  execute_process(COMMAND "${RVO}" "${script}" WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE said ERROR_VARIABLE err
                  RESULT_VARIABLE status)
  unset(ENV{RVO_BLOCK_BYTES})
  string(REGEX REPLACE "KV memory expanded to [^\n]*\n" "" err "${err}")
  set(${out} "${said}--- stderr\n${err}--- status ${status}\n" PARENT_SCOPE)
endfunction()

# The least block the host takes follows the size of the engine's records:
# the range starts there when that lies above FROM.
set(ENV{RVO_BLOCK_BYTES} 1)
execute_process(COMMAND "${RVO}" -e 1 OUTPUT_QUIET ERROR_VARIABLE refusal RESULT_VARIABLE ignored)
unset(ENV{RVO_BLOCK_BYTES})
if(refusal MATCHES "from ([0-9]+) to" AND CMAKE_MATCH_1 GREATER FROM)
  set(FROM ${CMAKE_MATCH_1})
endif()

set(failures "")
foreach(script ${SCRIPTS})
  run("${script}" ${large} want)
  if(NOT want MATCHES "--- status 0\n$")
    string(APPEND failures "${script}: fails from the large block\n${want}\n")
    continue()
  endif()
  foreach(block RANGE ${FROM} ${TO} ${STEP})
    run("${script}" ${block} got)
    if(NOT got STREQUAL want)
      string(APPEND failures "${script} from ${block} bytes:\n${got}--- from ${large} bytes:\n${want}\n")
      break()
    endif()
  endforeach()
endforeach()

if(failures)
  message(NOTICE "${failures}")
  message(FATAL_ERROR "a script printed other than from a large block at some start size")
endif()
