# One planner round from the service's answers to the request bodies, at N and 2N, and its floor.
add_executable(planner_bench ${CMAKE_CURRENT_LIST_DIR}/planner_bench.cpp)
target_link_libraries(planner_bench PRIVATE zorvex_shelf_planner zorvex_stored_titles_query zorvex_ranked_titles_query
  zorvex_outside_client benchmark::benchmark)
