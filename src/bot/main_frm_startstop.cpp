// Start and Stop, and the working priority list that each Start builds from the grid.

#include "bot/main_frm.h"
#include "bot/texts.h"
#include "bot/try_str_to_int.h"

namespace tarnwick {

void TMainFrm::btnStartStopClick(TObject* /*Sender*/) {
    if (FRunning)
        StopBot();
    else
        StartBot();
}

void TMainFrm::StartBot() {
    if (FHideClickMode && FTargetWnd == 0) {
        FindTargetWindow();
        if (FTargetWnd == 0) {
            Env.Dialogs->ShowMessage(
                Ansi("Не удалось обнаружить окно игры. Проверьте настройки или установите HideClickMode=0."));
            WriteLog(Ansi("Не удалось обнаружить окно игры"));
            return;
        }
    }

    btnStartStop.SetCaption(Ansi("Стоп"));
    switch (cbProf.ItemIndex()) {
        case 0: FProfCode = "1"; break;
        case 1: FProfCode = "2"; break;
        case 2: FProfCode = "4"; break;
        default: FProfCode.clear(); break;
    }
    SetControlsEnabled(false);

    // One entry per data row, in order; a priority that is no integer counts as 10, with 60 s.
    FPriorities.Clear();
    FNewKinds = 0;
    for (int r = 1; r < GridPrior.RowCount(); ++r) {
        const TPriorityRow row = PriorityRow(r);
        int value;
        FPriorities.Add(TryStrToInt(row.Prior, value) ? WorkingEntry(row.Art, row.Prior, row.Time)
                                                      : WorkingEntry(row.Art, "10", "60"));
    }

    WriteLog(Ansi("Начало работы"));
    TimerMain.SetEnabled(true);
    FRunning = true;
}

void TMainFrm::StopBot() {
    if (!FRunning) return;
    ReleaseSniffer();
    btnStartStop.SetCaption(Ansi("Старт"));
    SetControlsEnabled(true);
    TimerSrez.SetEnabled(false);
    TimerMain.SetEnabled(false);
    FGathering = false;
    FRunning = false;
    WriteLog(Ansi("Нажали на стоп"));
}

}  // namespace tarnwick
