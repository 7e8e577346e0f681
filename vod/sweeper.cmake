# The unavailable-title sweeper: its logic (linked by its tests) and its module.
zorvex_add_logic(zorvex_stale_title_sweeper SOURCES ${CMAKE_CURRENT_LIST_DIR}/stale_title_sweeper.cpp)
zorvex_add_module(stale_title_sweeper
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stale_title_sweeper_module.cpp
  LIBS zorvex_stale_title_sweeper)
