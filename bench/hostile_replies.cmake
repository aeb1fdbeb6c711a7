# Hostile replies: memory peak, processor time and stop latency of the capture under each, and
# the bot's cost of loading the largest body the capture passes on.
add_executable(bench_hostile_replies ${CMAKE_CURRENT_LIST_DIR}/hostile_replies.cpp)
target_link_libraries(bench_hostile_replies PRIVATE tarnwick_bot ZLIB::ZLIB)
