# The orchestrator: its logic (linked by its tests) and its module, the package's entry.
zorvex_add_logic(zorvex_conductor SOURCES ${CMAKE_CURRENT_LIST_DIR}/conductor.cpp)
zorvex_add_module(conductor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conductor_module.cpp
  LIBS zorvex_conductor)
