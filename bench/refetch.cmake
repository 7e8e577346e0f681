# The image reschedule round from the answers' bytes to the schedule body, beside its parse floor.
add_executable(refetch_bench ${CMAKE_CURRENT_LIST_DIR}/refetch_bench.cpp)
target_link_libraries(refetch_bench PRIVATE image_refetch_logic artwork_gap_query_logic benchmark::benchmark)
