# Runs one figure script through rvo-figure as run_script.cmake runs a
# script through rvo (stdout, stderr and exit status compared the same way),
# then compares the PNG it drew with NAME.png beside the script.
# Use: cmake -DRVO=<rvo-figure> -DCOMPARE=<comparefigure> -DSCRIPT=<dir/NAME.rvl> -DOUT=<folder> -P run_figure.cmake
get_filename_component(figure_dir "${SCRIPT}" DIRECTORY)
get_filename_component(figure_stem "${SCRIPT}" NAME_WLE)
file(MAKE_DIRECTORY "${OUT}")
set(FIGURE "${OUT}/${figure_stem}.png")
file(REMOVE "${FIGURE}")
include(${CMAKE_CURRENT_LIST_DIR}/../scripts/run_script.cmake)
execute_process(COMMAND "${COMPARE}" "${FIGURE}" "${figure_dir}" "${figure_stem}" RESULT_VARIABLE compared
                OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT compared EQUAL 0)
  message(NOTICE "${SCRIPT}:\n${said}")
  message(FATAL_ERROR "figure differs from ${figure_stem}.png")
endif()
