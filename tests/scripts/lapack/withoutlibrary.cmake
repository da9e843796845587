# Runs each script through the console host with a LAPACK library that does
# not open and with the LAPACK-backed natives left out (RVO_LAPACK=0), and
# compares stdout, stderr and the exit status of the two runs byte for byte,
# but for the one notice of the first run: without the library every call
# must reach the definition that answers it with RVO_LAPACK=0.
# Use: cmake -DRVO=<host> "-DSCRIPTS=<a.rvl;b.rvl;...>" -P withoutlibrary.cmake
set(notice "The LAPACK library is not available; its natives use the numerical library's own kernels: [^\n]*\n")
set(failures "")
foreach(script ${SCRIPTS})
  get_filename_component(dir "${script}" DIRECTORY)
  get_filename_component(file "${script}" NAME)
  foreach(run absent static)
    if(run STREQUAL "absent")
      unset(ENV{RVO_LAPACK})
      set(ENV{RVO_LAPACK_LIBRARY} "librvo-absent.so.0")
    else()
      set(ENV{RVO_LAPACK} "0")
      unset(ENV{RVO_LAPACK_LIBRARY})
    endif()
    execute_process(COMMAND "${RVO}" "${file}" WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE out_${run}
                    ERROR_VARIABLE err_${run} RESULT_VARIABLE status_${run})
  endforeach()
  # Matched by a part without the semicolon, which would split the list.
  string(REGEX MATCHALL "its natives use the numerical library's own kernels" notices "${err_absent}")
  list(LENGTH notices count)
  if(count GREATER 1)
    string(APPEND failures "${script}: the notice came ${count} times\n")
  endif()
  string(REGEX REPLACE "${notice}" "" err_absent "${err_absent}")
  foreach(part out err status)
    if(NOT ${part}_absent STREQUAL ${part}_static)
      string(APPEND failures
             "${script}: ${part} differs\n--- without the library\n${${part}_absent}\n--- RVO_LAPACK=0\n${${part}_static}\n---\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(NOTICE "${failures}")
  message(FATAL_ERROR "a run without the LAPACK library printed other than the static natives")
endif()
