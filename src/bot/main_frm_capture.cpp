// The capture wait: one capture thread run to its end while the window stays live.

#include <algorithm>
#include <climits>

#include "bot/main_frm.h"

namespace tarnwick {

std::string TMainFrm::CaptureReply(const std::string& Addr, const std::string& ContentType,
                                   const std::string& Marker, int64_t TimeoutMs) {
    StartCapture(Addr, ContentType, Marker);
    return WaitForCapture(TimeoutMs);
}

void TMainFrm::StartCapture(const std::string& Addr, const std::string& ContentType, const std::string& Marker) {
    FSniffer = Env.NewSniffer();
    try {
        FSniffer->FInterfaceAddr = Addr;
        FSniffer->FContentType = ContentType;
        FSniffer->FMarker = Marker;
        FSniffer->Resume();
    } catch (...) {
        ReleaseSniffer();
        throw;
    }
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
