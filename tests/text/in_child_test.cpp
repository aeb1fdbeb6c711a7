#include "text/in_child.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>

namespace tarnwick::test {
namespace {

// How a child's end reaches the test: its exit code, the signal that ended it, the alarm for
// one that hangs, and an exception that must not let the child run the rest of the tests.
TEST(InChild, TheChildsEndAsACode) {
    EXPECT_EQ(InChild([] { return 0; }), 0);
    EXPECT_EQ(InChild([] { return 7; }), 7);
    EXPECT_EQ(InChild([] {
                  raise(SIGKILL);
                  return 0;
              }),
              128 + SIGKILL);
    EXPECT_EQ(InChild([]() -> int { throw std::runtime_error("escapes"); }), 125);
    EXPECT_EQ(InChild(
                  [] {
                      for (;;) pause();
                      return 0;
                  },
                  1),
              128 + SIGALRM);
}

// The text a child hands back arrives whole, also when it is far more than a pipe holds, and
// also from a child that then fails.
TEST(InChild, TheChildsTextArrivesWhole) {
    const std::string big(1 << 20, 'x');
    std::string got;
    EXPECT_EQ(InChild(
                  [&](std::string& out) {
                      out = big;
                      return 3;
                  },
                  got),
              3);
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

// A child the test ends itself, as one ends a program mid-way.
TEST(InChild, AChildKilledMidWay) {
    TChild child([] {
        for (;;) pause();
        return 0;
    });
    ASSERT_GT(child.Pid(), 0);
    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM);
}

}  // namespace
}  // namespace tarnwick::test
