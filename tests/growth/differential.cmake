# Runs each table of calls twice, once from the host's smallest block and once
# from a block of 1 GiB, and compares stdout, stderr (less the lines that
# report a growth) and the exit status of the two runs byte for byte, and for
# a figure the PNG it drew: a step that grows the block must give what a
# block that never grows gives. A table must also succeed. A table whose name
# ends in "_lapack" runs in each of the three linear-algebra setups: with the
# library, with a library file that does not open, and with RVO_LAPACK=0.
# Use: cmake -DRVO=<rvo> -DFIGURE=<rvo-figure> "-DSCRIPTS=<a.rvl;...>" "-DFIGURES=<f.rvl;...>" -DWORK=<folder>
#        -P differential.cmake
set(large 1073741824)

include(${CMAKE_CURRENT_LIST_DIR}/../support/runs.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
least_block("${RVO}" least_rvo -e 0)
least_block("${FIGURE}" least_figure "${CMAKE_CURRENT_LIST_FILE}" "${WORK}/refused.png")

set(failures "")
# One table in one setup: both blocks, in a folder of their own each, since a
# table may write files.
function(compare host script setup least)
  get_filename_component(stem "${script}" NAME_WLE)
  foreach(block ${least} ${large})
    set(dir "${WORK}/${stem}.${setup}.${block}")
    file(MAKE_DIRECTORY "${dir}")
    set(ENV{RVO_BLOCK_BYTES} ${block})
    set(png "")
    if(host MATCHES "^FIGURE$")
      set(png "${dir}/figure.png")
    endif()
    execute_process(COMMAND "${${host}}" "${script}" ${png} WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE out_${block}
                    ERROR_VARIABLE err_${block} RESULT_VARIABLE status_${block})
    string(REGEX REPLACE "KV memory expanded to [^\n]*\n" "" err_${block} "${err_${block}}")
    if(png)
      file(SHA256 "${png}" png_${block})
    endif()
  endforeach()
  unset(ENV{RVO_BLOCK_BYTES})
  set(said "")
  if(NOT status_${large} STREQUAL "0")
    string(APPEND said "${script} (${setup}): status ${status_${large}} from the large block\n${err_${large}}\n")
  endif()
  set(failures "${failures}${said}")
  append_differences("${script} (${setup}): " ${least} "from ${least} bytes" ${large} "from ${large} bytes")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(script ${SCRIPTS})
  get_filename_component(stem "${script}" NAME_WLE)
  if(stem MATCHES "_lapack$")
    compare(RVO "${script}" library ${least_rvo})
    set(ENV{RVO_LAPACK_LIBRARY} "librvo-absent.so.0")
    compare(RVO "${script}" absent ${least_rvo})
    unset(ENV{RVO_LAPACK_LIBRARY})
    set(ENV{RVO_LAPACK} 0)
    compare(RVO "${script}" static ${least_rvo})
    unset(ENV{RVO_LAPACK})
  else()
    compare(RVO "${script}" plain ${least_rvo})
  endif()
endforeach()
foreach(script ${FIGURES})
  compare(FIGURE "${script}" figure ${least_figure})
endforeach()

if(failures)
  # NOTICE prints the texts as they are; FATAL_ERROR would reflow them.
  message(NOTICE "${failures}")
  message(FATAL_ERROR "a run that grew its block printed or drew other than one that did not")
endif()
