add_executable(bench_capture_thread ${CMAKE_CURRENT_LIST_DIR}/capture_thread.cpp
  ${PROJECT_SOURCE_DIR}/tests/capture/live_server.cpp)
target_include_directories(bench_capture_thread PRIVATE ${PROJECT_SOURCE_DIR}/tests/capture)
target_link_libraries(bench_capture_thread PRIVATE tarnwick_capture ZLIB::ZLIB benchmark::benchmark)
target_compile_definitions(bench_capture_thread PRIVATE TARNWICK_CAPTURE_HELPER="$<TARGET_FILE:tarnwick-capture>")
add_dependencies(bench_capture_thread tarnwick-capture)
