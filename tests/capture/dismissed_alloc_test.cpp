// Datagrams that the reassembly dismisses must cost no allocation: a busy interface
// delivers millions of them. Counts every operator new of this process.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "datagram.h"

namespace {
std::atomic<long> gAllocations{0};
}

// The replacements below pair malloc with free by design; GCC cannot see that once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarnwick {
namespace {

using test::Addr;
using test::Segment;

TEST(DismissedDatagrams, AllocateNothing) {
    InitSnifferUnit();
    auto r = std::make_unique<test::Reassembler>();
    const std::vector<std::vector<uint8_t>> dismissed = {
        test::Datagram(Segment{.Payload = "HTTP/1.1 200 OK\r\n\r\n", .Protocol = 17}),  // not TCP
        test::Datagram(Segment{.Seq = 5, .Payload = "not a reply start"}),             // idle, out of sequence
        [] {
            auto d = test::Datagram(Segment{.Payload = "HTTP/1.1 200 OK\r\n"});
            d[32] = 0xF0;  // TCP header past the end
            return d;
        }(),
    };
    for (const auto& d : dismissed) r->Feed(d);  // warm up

    long before = gAllocations.load();
    for (int i = 0; i < 1000; ++i)
        for (const auto& d : dismissed) r->Feed(d);
    EXPECT_EQ(gAllocations.load() - before, 0);

    // Once the server is known, everything from other hosts.
    ServerAddr = Addr(192, 0, 2, 7);
    const auto other = test::Datagram(Segment{.Payload = "HTTP/1.1 200 OK\r\n\r\n", .Source = Addr(192, 0, 2, 8)});
    r->Feed(other);
    before = gAllocations.load();
    for (int i = 0; i < 1000; ++i) r->Feed(other);
    EXPECT_EQ(gAllocations.load() - before, 0);
    EXPECT_EQ(r->FNextSeq, 0u);
    InitSnifferUnit();
}

}  // namespace
}  // namespace tarnwick
