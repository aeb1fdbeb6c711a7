if(TARNWICK_GUI)
  add_executable(bench_capture_wait ${CMAKE_CURRENT_LIST_DIR}/capture_wait.cpp)
  target_link_libraries(bench_capture_wait PRIVATE tarnwick_ui benchmark::benchmark)
endif()
