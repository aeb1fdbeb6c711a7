// The capture wait: one capture thread run to its end while the window stays live.

#include <algorithm>
#include <climits>
#include <utility>

#include "bot/main_frm.h"

namespace tarnwick {

std::string TMainFrm::CaptureReply(const std::string& Addr, const std::string& ContentType,
                                   const std::string& Marker, int64_t TimeoutMs) {
    return StartCapture(Addr, ContentType, Marker).Wait(TimeoutMs);
}

TMainFrm::TStartedCapture TMainFrm::StartCapture(const std::string& Addr, const std::string& ContentType,
                                                 const std::string& Marker) {
    FSniffer = Env.NewSniffer();
    TStartedCapture capture(*this, FSniffer.get());
    FSniffer->FInterfaceAddr = Addr;
    FSniffer->FContentType = ContentType;
    FSniffer->FMarker = Marker;
    FSniffer->Resume();
    return capture;
}

TMainFrm::TStartedCapture::TStartedCapture(TStartedCapture&& other) noexcept
    : FFrm(other.FFrm), FThread(std::exchange(other.FThread, nullptr)) {}

TMainFrm::TStartedCapture::~TStartedCapture() {
    // Only its own capture: a Stop may have released it already.
    if (FThread && FFrm->FSniffer.get() == FThread) FFrm->ReleaseSniffer();
}

std::string TMainFrm::TStartedCapture::Wait(int64_t TimeoutMs) {
    FThread = nullptr;
    return FFrm->WaitForCapture(TimeoutMs);
}

std::string TMainFrm::WaitForCapture(int64_t TimeoutMs) {
    // Whatever way the call is left, errors included, no thread outlives it.
    struct Guard {
        TMainFrm& frm;
        ~Guard() { frm.ReleaseSniffer(); }
    } guard{*this};

    // The deadline is kept on the steady clock: a daylight-saving change or a clock step during
    // the wait would otherwise stretch it by an hour or end it at once.
    IClock& clock = *Env.Clock;
    const int64_t deadline = TimeoutMs != 0 ? clock.NowMonotonicMs() + TimeoutMs : 0;

    // Handlers run by the event pump, and a click that stopped the bot before the wait, may
    // have released the capture: FSniffer is read afresh each time.
    auto waitOver = [&] {
        return !FSniffer || FSniffer->Finished() || (TimeoutMs != 0 && clock.NowMonotonicMs() >= deadline);
    };
    while (!waitOver()) {
        Env.Pump->ProcessMessages();
        if (waitOver()) break;
        // Sleep until an event, the thread's end or the deadline, whichever comes first.
        int sleepMs = -1;
        if (TimeoutMs != 0)
            sleepMs = static_cast<int>(std::clamp<int64_t>(deadline - clock.NowMonotonicMs(), 0, INT_MAX));
        Env.Pump->WaitForEvents(FSniffer->FinishedFd(), sleepMs);
    }

    if (!FSniffer) return {};
    if (!FSniffer->Finished()) {
        FSniffer->Terminate();
        FSniffer->WaitFor();
    }
    WriteLog(FSniffer->FLog);
    return FSniffer->FResult;
}

}  // namespace tarnwick
