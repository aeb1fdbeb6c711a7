# Figure: every matching reply out of one recorded .pcap, against tshark (bench/figures_extract.py).
if(EXISTS ${PROJECT_SOURCE_DIR}/src/capture/sniffer_thread.cpp)
  add_executable(figures_extract ${CMAKE_CURRENT_LIST_DIR}/figures_extract.cpp)
  target_link_libraries(figures_extract PRIVATE tarnwick_capture PkgConfig::PCAP)
endif()
