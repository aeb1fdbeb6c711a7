#include <gtest/gtest.h>

#include "bot/main_frm.h"
#include "fakes.h"

namespace tarnwick::test {
namespace {

TEST(MainFrm, ConstructsWithFakes) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    EXPECT_EQ(MainFrm, &frm);
    EXPECT_EQ(frm.FCurPriority, 10);
    EXPECT_EQ(frm.FScrollClicks, 4);
    EXPECT_EQ(frm.FPoints.Count(), 12);
    EXPECT_EQ(frm.pOptions.Height(), 0);
}

}  // namespace
}  // namespace tarnwick::test
