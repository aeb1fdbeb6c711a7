// The Qt event pump that the capture wait sleeps in.

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <thread>

#include "timing.h"
#include "ui/event_pump.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
using test::MsSince;
using test::ThreadCpuMs;

class EventPumpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char arg0[] = "event_pump_test";
        static char* argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { close(fd_); }

    static inline QCoreApplication* app_ = nullptr;
    TQtEventPump pump_;
    int fd_ = -1;
};

TEST_F(EventPumpTest, ReadableFdEndsTheWaitLongBeforeTheTimeout) {
    Clock::time_point written;
    std::thread writer([fd = fd_, &written] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        written = Clock::now();
        uint64_t one = 1;
        ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    });
    pump_.ProcessMessages();  // as the capture wait does before each sleep
    auto start = Clock::now();
    pump_.WaitForEvents(fd_, 20000);
    const auto ended = Clock::now();
    writer.join();
    EXPECT_GE((ended - written).count(), 0) << "the wait ended before anything was written";
    EXPECT_LT(ended - start, std::chrono::seconds(10));
}

TEST_F(EventPumpTest, AnFdThatIsAlreadyReadableReturnsAtOnce) {
    uint64_t one = 1;
    ASSERT_EQ(write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    auto start = Clock::now();
    pump_.WaitForEvents(fd_, 20000);
    EXPECT_LT(MsSince(start), 10000);
}

// A handler run by the wait may release the capture (closing its fd) and open a modal box: the
// finished capture's fd must neither keep the box's loop busy nor upset the wait.
TEST_F(EventPumpTest, AHandlerThatClosesTheFdAndRunsANestedLoopDoesNotSpin) {
    uint64_t one = 1;
    ASSERT_EQ(write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    int64_t nestedCpu = -1;
    QObject receiver;
    QMetaObject::invokeMethod(
        &receiver,
        [this, &nestedCpu] {
            close(fd_);
            fd_ = eventfd(0, EFD_CLOEXEC);  // likely the same number, as the next capture would get
            int64_t before = ThreadCpuMs();
            QEventLoop box;
            QTimer::singleShot(300, &box, &QEventLoop::quit);
            box.exec();
            nestedCpu = ThreadCpuMs() - before;
        },
        Qt::QueuedConnection);
    auto start = Clock::now();
    while (nestedCpu < 0 && MsSince(start) < 10000) pump_.WaitForEvents(fd_, 20000);
    ASSERT_GE(nestedCpu, 0);
    EXPECT_LT(nestedCpu, 50);
}

TEST_F(EventPumpTest, TimeoutEndsAQuietWaitWithoutBurningTheProcessor) {
    pump_.ProcessMessages();
    auto start = Clock::now();
    int64_t cpuBefore = ThreadCpuMs();
    pump_.WaitForEvents(fd_, 300);
    int64_t cpu = ThreadCpuMs() - cpuBefore;
    EXPECT_GE(MsSince(start), 290);
    EXPECT_LT(cpu, 50) << "the wait must sleep, not poll";
}

TEST_F(EventPumpTest, AnEventFromTheLoopEndsTheWaitAndIsDispatched) {
    bool fired = false;
    QTimer::singleShot(30, [&fired] { fired = true; });
    auto start = Clock::now();
    while (!fired && MsSince(start) < 10000) pump_.WaitForEvents(-1, 20000);
    EXPECT_TRUE(fired);
    EXPECT_LT(MsSince(start), 10000);
}

TEST_F(EventPumpTest, ProcessMessagesDispatchesWhatIsPendingAndReturns) {
    int calls = 0;
    QObject receiver;
    for (int i = 0; i < 3; ++i)
        QMetaObject::invokeMethod(&receiver, [&calls] { ++calls; }, Qt::QueuedConnection);
    pump_.ProcessMessages();
    EXPECT_EQ(calls, 3);
    pump_.ProcessMessages();  // nothing left: returns at once
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace tarnwick
