# Reply reassembly: throughput against raw inflate, chunk-size independence, dismissal rate.
add_executable(bench_reassembly ${CMAKE_CURRENT_LIST_DIR}/reassembly.cpp)
target_include_directories(bench_reassembly PRIVATE ${PROJECT_SOURCE_DIR}/tests/capture)
target_link_libraries(bench_reassembly PRIVATE tarnwick_capture ZLIB::ZLIB benchmark::benchmark)
