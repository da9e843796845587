# rvo-figure's work for surf and mesh of 300 x 300 points and plot3 of 10,000
# random points at 640 x 480, the plot call and the depth sort included, and
# the growth of surf's cost with its triangle count.
add_executable(scene_bench ${CMAKE_CURRENT_SOURCE_DIR}/scene_bench.cpp)
target_link_libraries(scene_bench PRIVATE figureimage benchmark::benchmark benchmark::benchmark_main)

# The same three figures against matplotlib (mplot3d, Agg, savefig) in one
# run; by hand only (bench/build.sh --target compare_scene).
add_custom_target(compare_scene
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scene_compare.sh $<TARGET_FILE:scene_bench>
  DEPENDS scene_bench
  USES_TERMINAL)
