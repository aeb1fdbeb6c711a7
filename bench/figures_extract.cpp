// Takes every matching reply out of a recorded .pcap through the capture's own reassembly, the
// way the capture thread would over successive captures, and checks the bodies against the
// expected files. Run by bench/figures_extract.py, which compares it with tshark.
//
//   figures_extract PCAP EXPECTED_DIR [RUNS]
//
// Prints one line: "<right> <total expected> <extracted> <best seconds of RUNS runs>".

#include <pcap/pcap.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/link_layer.h"
#include "capture/sniffer_thread.h"

namespace {

std::unique_ptr<tarnwick::TSnifferThread> NewCapture() {
    auto t = std::make_unique<tarnwick::TSnifferThread>();
    t->FInterfaceAddr = "127.0.0.1";
    t->FContentType = "text/xml";
    t->FMarker = "<hunt>";
    return t;
}

// One pass over the file: reading, link-layer stripping and reassembly, a new capture after
// each match, as the program makes one capture per resource list.
std::vector<std::string> Extract(const char* path) {
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path, err);
    if (!p) {
        std::fprintf(stderr, "%s\n", err);
        std::exit(2);
    }
    const int dlt = pcap_datalink(p);
    tarnwick::InitSnifferUnit();
    std::vector<std::string> bodies;
    auto capture = NewCapture();
    pcap_pkthdr* hdr;
    const u_char* data;
    while (pcap_next_ex(p, &hdr, &data) == 1) {
        auto ip = tarnwick::StripLinkLayer(dlt, {data, hdr->caplen});
        if (!ip || ip->size() <= 20)
            continue;
        std::memcpy(capture->FBuffer, ip->data(), ip->size());
        try {
            capture->ProcessPacket(static_cast<uint16_t>(ip->size()));
        } catch (...) {
            // the capture thread discards what one datagram raises
        }
        if (capture->Terminated()) {
            bodies.push_back(std::move(capture->FResult));
            capture = NewCapture();
        }
    }
    pcap_close(p);
    return bodies;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PCAP EXPECTED_DIR [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    double best = 1e9;
    std::vector<std::string> bodies;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        bodies = Extract(argv[1]);
        std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count());
    }
    std::map<std::string, int> got;
    for (auto& b : bodies)
        ++got[b];
    int total = 0, right = 0;
    for (auto& e : std::filesystem::directory_iterator(argv[2])) {
        ++total;
        auto it = got.find(ReadFile(e.path()));
        if (it != got.end() && it->second > 0) {
            --it->second;
            ++right;
        }
    }
    std::printf("%d %d %zu %.6f\n", right, total, bodies.size(), best);
    return 0;
}
