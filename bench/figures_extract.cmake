# Figure: every matching reply out of one recorded .pcap, against tshark (bench/figures_extract.py).
add_executable(figures_extract ${CMAKE_CURRENT_LIST_DIR}/figures_extract.cpp)
target_link_libraries(figures_extract PRIVATE tarnwick_capture PkgConfig::PCAP)
