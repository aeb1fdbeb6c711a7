# New kinds in one pass: how long the real main window is busy while a pass adds them.
if(TARNWICK_GUI)
  add_executable(bench_new_kinds ${CMAKE_CURRENT_LIST_DIR}/new_kinds.cpp)
  target_include_directories(bench_new_kinds PRIVATE ${PROJECT_SOURCE_DIR}/tests/bot)
  target_link_libraries(bench_new_kinds PRIVATE tarnwick_ui benchmark::benchmark)
endif()
