# What the scripts that run a host twice and compare the runs share.

# The least start block a host takes, from the message it refuses a block of
# one byte with; ARGN is the command line that starts it.
function(least_block host out)
  set(ENV{RVO_BLOCK_BYTES} 1)
  execute_process(COMMAND "${host}" ${ARGN} OUTPUT_QUIET ERROR_VARIABLE said RESULT_VARIABLE status)
  unset(ENV{RVO_BLOCK_BYTES})
  if(NOT said MATCHES "byte count from ([0-9]+) to")
    message(FATAL_ERROR "${host} took a block of one byte: ${said}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# Sets the environment a script asks for in its NAME.env beside it, one
# NAME=value a line.
function(apply_script_environment dir stem)
  if(NOT EXISTS "${dir}/${stem}.env")
    return()
  endif()
  file(STRINGS "${dir}/${stem}.env" assignments)
  foreach(assignment ${assignments})
    if(assignment MATCHES "^([A-Z_]+)=(.*)$")
      set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endfunction()

# Appends to the variable `failures` each of out, err, status and png that
# differs between the runs whose variables end in _${a} and _${b}, headed by
# `title` and each run's label.
function(append_differences title a a_label b b_label)
  set(said "")
  foreach(part out err status png)
    if(NOT "${${part}_${a}}" STREQUAL "${${part}_${b}}")
      string(APPEND said "${title}${part} differs\n--- ${a_label}\n${${part}_${a}}\n--- ${b_label}\n${${part}_${b}}\n---\n")
    endif()
  endforeach()
  set(failures "${failures}${said}" PARENT_SCOPE)
endfunction()
