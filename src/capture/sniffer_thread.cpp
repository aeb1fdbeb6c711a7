#include "capture/sniffer_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "text/cp1251.h"
#include "capture/packet_source.h"

namespace tarnwick {

namespace {

struct LogTexts {
    std::string InitDone = Utf8ToCp1251("Инициализация успешна\r\n");
    std::string StartupFailed = Utf8ToCp1251("Ошибка1 init: ");
    std::string OpenFailed = Utf8ToCp1251("Ошибка deInit ");
    std::string DirectionRefused = Utf8ToCp1251("Ошибка2 init ");
};

const LogTexts& Texts() {
    static const LogTexts texts;
    return texts;
}

}  // namespace

struct TSnifferThread::Live {
    TPacketSource Source;
    int FinishedFd = -1;
    bool Started = false;  // touched by the owner's thread only
    // How the start in Resume went; read by Init on the run.
    TPacketSource::TStart Outcome = TPacketSource::TStart::StartupFailed;

    Live() {
        FinishedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FinishedFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~Live() { close(FinishedFd); }

    // The thread's run, as the platform's thread class wraps it.
    static void Run(TSnifferThread& t) {
        if (!t.Terminated()) {
            try {
                if (!t.Hooks || !t.Hooks->RunInstead(t)) t.Execute();
            } catch (...) {
                // Nothing reads an error that escapes the run; the thread still finishes.
            }
        }
        MarkFinished(t);
    }

    // Whoever sees the descriptor readable finds the thread finished.
    static void MarkFinished(TSnifferThread& t) {
        t.FFinished.store(true, std::memory_order_release);
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(t.FLive->FinishedFd, &one, sizeof one);
    }
};

TSnifferThread::TSnifferThread() : FLive(std::make_unique<Live>()) {}

TSnifferThread::~TSnifferThread() {
    if (Hooks) Hooks->Releasing(*this);
    if (!Finished()) {
        Terminate();
        // A thread that never ran would end at once, before Init: nothing to start for that.
        if (!FLive->Started) Live::MarkFinished(*this);
    }
    WaitFor();
    FHeaders.reset();
}

void TSnifferThread::Resume() {
    if (FLive->Started) return;
    // The capture starts here, on the owner's thread, so that it receives from the moment
    // Resume returns; the helper's capture is open already and only starts passing datagrams
    // on. Init reports how the start went.
    if (!Terminated()) FLive->Outcome = FLive->Source.Start(FInterfaceAddr, ServerAddr);
    FThread = std::thread([this] { Live::Run(*this); });
    FLive->Started = true;
}

void TSnifferThread::Terminate() {
    FTerminated.store(true, std::memory_order_release);
    FLive->Source.Wake();
}

void TSnifferThread::WaitFor() {
    // Once joined, the run touches nothing of the object any more.
    if (FThread.joinable()) FThread.join();
}

int TSnifferThread::FinishedFd() const { return FLive->FinishedFd; }

void TSnifferThread::Execute() {
    const bool started = Init();
    if (Hooks) Hooks->Started(*this, started);
    if (!started) return;
    FLog += Texts().InitDone;
    while (!Terminated()) {
        try {
            const int len = FLive->Source.Receive(FBuffer);
            if (len == TPacketSource::kEnded) {
                // The interface went down or away, or the helper was killed: waiting on would
                // never end. The next capture starts a new helper.
                FLog += Texts().StartupFailed + FLive->Source.Error();
                break;
            }
            if (len > 20 && (!Hooks || !Hooks->Datagram(*this, static_cast<uint16_t>(len))))
                ProcessPacket(static_cast<uint16_t>(len));
        } catch (...) {
            // One bad datagram must not end the capture.
        }
    }
    DeInit(0);
}

bool TSnifferThread::Init() {
    TPacketSource& source = FLive->Source;
    switch (FLive->Outcome) {
    case TPacketSource::TStart::StartupFailed:
        FLog = Texts().StartupFailed + source.Error();
        return false;
    case TPacketSource::TStart::OpenFailed:
        DeInit(source.ErrorCode() ? source.ErrorCode() : -1);
        return false;
    case TPacketSource::TStart::Done:
        break;
    }
    if (!source.DirectionError().empty()) FLog = Texts().DirectionRefused + source.DirectionError();
    FHeaders = std::make_unique<TStringList>();
    FHeaders->NameValueSeparator = ':';
    FNextSeq = 0;
    return true;
}

void TSnifferThread::DeInit(int errorCode) {
    if (errorCode != 0) FLog += Texts().OpenFailed + FLive->Source.Error();
    FLive->Source.Stop();
    FHeaders.reset();
}

}  // namespace tarnwick
