# The image reschedule: image_refetch (environment, client, choice), artwork_gap_query and
# refetch_runner, each a logic library and a thin module.
zorvex_add_logic(image_refetch_logic SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_refetch.cpp ${CMAKE_CURRENT_LIST_DIR}/refetch_values.cpp)
target_compile_definitions(image_refetch_logic PRIVATE ZORVEX_CLOUD_API_HOST="${ZORVEX_CLOUD_API_HOST}")
zorvex_add_logic(artwork_gap_query_logic SOURCES ${CMAKE_CURRENT_LIST_DIR}/artwork_gap_query.cpp)
zorvex_add_logic(refetch_runner_logic SOURCES ${CMAKE_CURRENT_LIST_DIR}/refetch_runner.cpp)

zorvex_add_module(image_refetch SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_refetch_module.cpp LIBS image_refetch_logic)
zorvex_add_module(artwork_gap_query SOURCES ${CMAKE_CURRENT_LIST_DIR}/artwork_gap_query_module.cpp
  LIBS artwork_gap_query_logic)
zorvex_add_module(refetch_runner SOURCES ${CMAKE_CURRENT_LIST_DIR}/refetch_runner_module.cpp LIBS refetch_runner_logic)
