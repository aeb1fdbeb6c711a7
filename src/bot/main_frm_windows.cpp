// The game window search and the window-information keys. Placeholder bodies until the
// desktop layer lands.

#include "bot/main_frm.h"

namespace tarnwick {

void TMainFrm::FindTargetWindow() { FTargetWnd = 0; }

int FindTargetChildProc(WindowId, intptr_t) { return 0; }

void TMainFrm::FormKeyDown(TObject*, uint16_t&, TShiftState) {}

}  // namespace tarnwick
