# Runs one script twice through a host: from the host's default block, and
# from its least block under the growth check's injected failures for room
# (RVO_GROWTH_CHECK=inject:SEED, where the room checks of a repeatable
# instruction fail once each from one the seed chooses on; with SEED turn,
# RVO_GROWTH_CHECK=inject, from the first on). Stdout, stderr (less the lines
# that report a growth), the exit status and, for rvo-figure, the PNG must be
# the same byte for byte: a repeat must see its inputs as they came. With -DLAPACK=0
# both runs go without the LAPACK library. The script's NAME.env, NAME.in and
# NAME.lines files are used as run_script.cmake uses them.
# Use: cmake -DRVO=<host> -DSCRIPT=<dir/NAME.rvl or NAME.lines> -DSEED=<n or turn> -DWORK=<folder> [-DLAPACK=0]
#        [-DFIGURE=ON] -P inject.cmake
get_filename_component(dir "${SCRIPT}" DIRECTORY)
get_filename_component(stem "${SCRIPT}" NAME_WLE)
get_filename_component(extension "${SCRIPT}" LAST_EXT)

include(${CMAKE_CURRENT_LIST_DIR}/../support/runs.cmake)
if(FIGURE)
  least_block("${RVO}" least "${SCRIPT}" "${WORK}.refused.png")
else()
  least_block("${RVO}" least -e 0)
endif()
if(DEFINED LAPACK)
  set(ENV{RVO_LAPACK} ${LAPACK})
endif()

set(failures "")
foreach(run reference injected)
  set(rundir "${WORK}/${run}")
  file(REMOVE_RECURSE "${rundir}")
  file(MAKE_DIRECTORY "${rundir}")
  unset(ENV{RVO_GROWTH_CHECK})
  if(run STREQUAL "injected")
    set(ENV{RVO_BLOCK_BYTES} ${least})
    if(SEED STREQUAL "turn")
      set(ENV{RVO_GROWTH_CHECK} "inject")
    else()
      set(ENV{RVO_GROWTH_CHECK} "inject:${SEED}")
    endif()
  endif()
  # The script's own settings come after: a block it asks for is its own.
  apply_script_environment("${dir}" "${stem}")
  set(png "")
  if(FIGURE)
    set(png "${rundir}/figure.png")
  endif()
  # Scripts run beside their files, as run_script.cmake runs them; those that
  # write files (of host files, the growth tables) in a folder of their own.
  set(where "${dir}")
  if(dir MATCHES "/hostfiles$" OR dir MATCHES "/growth(/figures)?$")
    set(where "${rundir}")
  endif()
  set(input "")
  if(extension STREQUAL ".lines")
    set(input INPUT_FILE "${SCRIPT}")
  elseif(EXISTS "${dir}/${stem}.in")
    set(input INPUT_FILE "${dir}/${stem}.in")
  endif()
  set(command "${RVO}" "${SCRIPT}" ${png})
  if(extension STREQUAL ".lines")
    set(command "${RVO}")
  endif()
  execute_process(COMMAND ${command} ${input} WORKING_DIRECTORY "${where}" OUTPUT_VARIABLE out_${run}
                  ERROR_VARIABLE err_${run} RESULT_VARIABLE status_${run})
  string(REGEX REPLACE "KV memory expanded to [^\n]*\n" "" err_${run} "${err_${run}}")
  set(png_${run} "")
  if(png AND EXISTS "${png}")
    file(SHA256 "${png}" png_${run})
  endif()
  unset(ENV{RVO_BLOCK_BYTES})
endforeach()

append_differences("" injected "injected, from ${least} bytes" reference reference)
if(failures)
  message(FATAL_ERROR "${SCRIPT} (RVO_GROWTH_CHECK=inject:${SEED}, LAPACK ${LAPACK}):\n${failures}")
endif()
