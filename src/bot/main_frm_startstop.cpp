// Start and Stop, and the working priority list that each Start builds from the grid.

#include "bot/main_frm.h"
#include "bot/texts.h"

namespace tarnwick {

bool TryStrToInt(const std::string& S, int& Value) {
    size_t i = 0;
    while (i < S.size() && S[i] == ' ') ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) {
        negative = S[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < S.size() && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == S.size()) return false;  // no digit at all

    if (hex) {
        // Any 32-bit pattern: "$FFFFFFFF" is -1.
        uint32_t bits = 0;
        for (; i < S.size(); ++i) {
            const char c = S[i];
            uint32_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
            else return false;
            if (bits > 0x0FFFFFFFu) return false;
            bits = bits << 4 | digit;
        }
        if (negative) bits = 0u - bits;
        Value = static_cast<int32_t>(bits);
        return true;
    }

    // Decimal: a magnitude of 2^31 only with a minus sign.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t magnitude = 0;
    for (; i < S.size(); ++i) {
        const char c = S[i];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
        if (magnitude > limit) return false;
    }
    Value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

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

    // Columns: 1 "Арт", 3 "Приор", 4 "Врем,с"; row 0 is the header.
    FPriorities.Clear();
    for (int r = 1; r < GridPrior.RowCount(); ++r) {
        const std::string& prior = GridPrior.Cells(3, r);
        int value;
        if (TryStrToInt(prior, value))
            FPriorities.Add(GridPrior.Cells(1, r) + "=" + prior + "|" + GridPrior.Cells(4, r));
        else
            FPriorities.Add(GridPrior.Cells(1, r) + "=10|60");
    }

    WriteLog(Ansi("Начало работы"));
    TimerMain.SetEnabled(true);
    FRunning = true;
}

void TMainFrm::StopBot() {
    if (!FRunning) return;
    {
        // The field is emptied before the thread is released, so a wait in progress sees it gone.
        std::unique_ptr<TSnifferThread> thread = std::move(FSniffer);
    }
    btnStartStop.SetCaption(Ansi("Старт"));
    SetControlsEnabled(true);
    TimerSrez.SetEnabled(false);
    TimerMain.SetEnabled(false);
    FGathering = false;
    FRunning = false;
    WriteLog(Ansi("Нажали на стоп"));
}

}  // namespace tarnwick
