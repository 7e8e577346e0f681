# The priority download planner: the storage gauge, both title queries, the planner and its
# runner, each as a logic library (linked by its tests) and a module.
set(_planner_dir ${CMAKE_CURRENT_LIST_DIR})
foreach(name disk_gauge stored_titles_query ranked_titles_query shelf_planner shelf_planner_runner)
  zorvex_add_logic(zorvex_${name} SOURCES ${_planner_dir}/${name}.cpp)
  zorvex_add_module(${name} SOURCES ${_planner_dir}/${name}_module.cpp LIBS zorvex_${name})
endforeach()

# The planner's modules, for tests that load them from the build's module folder.
set(ZORVEX_PLANNER_MODULES zorvex_mod_disk_gauge zorvex_mod_stored_titles_query zorvex_mod_ranked_titles_query
    zorvex_mod_shelf_planner zorvex_mod_shelf_planner_runner CACHE INTERNAL "")
