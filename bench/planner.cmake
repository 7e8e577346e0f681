# One planner run over large in-process inputs, at N and 2N.
add_executable(planner_bench ${CMAKE_CURRENT_LIST_DIR}/planner_bench.cpp)
target_link_libraries(planner_bench PRIVATE zorvex_shelf_planner zorvex_stored_titles_query zorvex_ranked_titles_query
  benchmark::benchmark)
