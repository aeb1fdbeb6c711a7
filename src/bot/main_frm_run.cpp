// The bot's run: Start and Stop, the capture wait, the gathering loop, one gathering and
// the clicks. Placeholder bodies until the run lands.

#include "bot/main_frm.h"

namespace tarnwick {

void TMainFrm::btnStartStopClick(TObject*) {
    if (FRunning)
        StopBot();
    else
        StartBot();
}

void TMainFrm::StartBot() {}
void TMainFrm::StopBot() {}

std::string TMainFrm::CaptureReply(const std::string&, const std::string&, const std::string&, int64_t) {
    return {};
}

void TMainFrm::TimerMainTimer(TObject*) {}
void TMainFrm::TimerSrezTimer(TObject*) {}
void TMainFrm::StartGathering(int, int, int) {}

void TMainFrm::ClickAt(int, int) {}
TPoint TMainFrm::MapToScreen(int, int) { return {}; }
bool TMainFrm::IsReachable(int, int) { return false; }
void TMainFrm::SwitchPage(int) {}
void TMainFrm::ClickResource(int, int) {}
void TMainFrm::ClickOkButton() {}

}  // namespace tarnwick
