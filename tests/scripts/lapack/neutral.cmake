# Runs each script through the console host with the LAPACK-backed natives
# and without them (RVO_LAPACK=0) and compares stdout, stderr and the exit
# status of the two runs byte for byte: the natives must hand every call they
# do not take to the core definition unchanged.
# Use: cmake -DRVO=<host> "-DSCRIPTS=<a.rvl;b.rvl;...>" -P neutral.cmake
set(failures "")
foreach(script ${SCRIPTS})
  get_filename_component(dir "${script}" DIRECTORY)
  get_filename_component(file "${script}" NAME)
  foreach(lapack 1 0)
    set(ENV{RVO_LAPACK} "${lapack}")
    execute_process(COMMAND "${RVO}" "${file}" WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE out_${lapack}
                    ERROR_VARIABLE err_${lapack} RESULT_VARIABLE status_${lapack})
  endforeach()
  foreach(part out err status)
    if(NOT ${part}_1 STREQUAL ${part}_0)
      string(APPEND failures "${script}: ${part} differs\n--- with LAPACK\n${${part}_1}\n--- without\n${${part}_0}\n---\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(NOTICE "${failures}")
  message(FATAL_ERROR "the LAPACK-backed natives changed what a script prints")
endif()
