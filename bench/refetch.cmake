# Benchmark of the image reschedule's choice.
add_executable(refetch_bench ${CMAKE_CURRENT_LIST_DIR}/refetch_bench.cpp)
target_link_libraries(refetch_bench PRIVATE image_refetch_logic benchmark::benchmark)
