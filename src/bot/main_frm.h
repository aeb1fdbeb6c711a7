#pragma once
// The main window: its controls are the bot's user interface, its fields the bot's whole
// state. Widget-free: src/ui shows the controls, tests drive them directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bot/controls.h"
#include "bot/delphi_random.h"
#include "bot/file_stream.h"
#include "bot/ini_file.h"
#include "bot/priority_row.h"
#include "bot/texts.h"
#include "capture/sniffer_thread.h"
#include "text/string_list.h"
#include "bot/ports.h"

namespace tarnwick {

// What the bot is given from outside: the platform layers, the capture factory, the
// program's own path and arguments, and the seed for its pseudo-random numbers. Every
// service and function must be set; the window refuses to be made without one.
struct TEnvironment {
    IDesktop* Desktop = nullptr;
    IClock* Clock = nullptr;
    IDialogs* Dialogs = nullptr;
    IEventPump* Pump = nullptr;
    IInterfaceSource* Interfaces = nullptr;
    // A new capture thread, created suspended; one serves each capture.
    std::function<std::unique_ptr<TSnifferThread>()> NewSniffer;
    // The program file's full path (bytes as the file system has them).
    std::string ProgramPath;
    // The command-line parameters after the program's name.
    std::vector<std::string> Params;
    // A seed drawn from the clock, as Randomize does; tests pass a fixed one.
    std::function<uint32_t()> RandomSeed;
};

// Modifier keys of a key press.
enum : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

// What the window system is told when it creates the window: the window class name,
// zero-terminated in a field of 64 characters.
struct TCreateParams {
    char WinClassName[64] = {};
};

class TMainFrm : public TForm {
public:
    // The constructor's steps run in order; an error escapes to the program entry.
    explicit TMainFrm(const TEnvironment& env);
    ~TMainFrm() override;  // Destroy
    TMainFrm(const TMainFrm&) = delete;
    TMainFrm& operator=(const TMainFrm&) = delete;

    void CreateParams(TCreateParams& Params);

    // ---- controls, in the form's order ------------------------------------------------
    TPanel pTop{"pTop", 28};
    TButton btnStartStop{"btnStartStop", Ansi("Старт")};
    TPanel pOptions{"pOptions", 0};
    TPanel Panel3{"Panel3", 33};
    TButton btnSave{"btnSave", Ansi("Записать")};
    TButton btnCancel{"btnCancel", Ansi("Отмена")};
    TButton btnOptions{"btnOptions", Ansi("Опции >>")};
    TTimer TimerMain{"TimerMain", 1000, false};
    TTimer TimerSrez{"TimerSrez", 33000, false};
    TPageControl PageControl1{"PageControl1"};
    TTabSheet tsPoints{"tsPoints", Ansi("Координаты")};
    TStringGrid Grid{"Grid", 3, 2, 1, 1};
    TTabSheet TabSheet1{"TabSheet1", Ansi("Приоритеты")};
    TStringGrid GridPrior{"GridPrior", 5, 2, 0, 1};
    TPanel Panel1{"Panel1", 19};
    TButton btnAddRow{"btnAddRow", Ansi("+")};
    TButton btnDelRow{"btnDelRow", Ansi("-")};
    TPanel Panel2{"Panel2", 80};
    TComboBox cbProf{"cbProf", TComboBox::csDropDownList};
    TComboBox cbInterfaces{"cbInterfaces", TComboBox::csDropDown};
    TButton Button1{"Button1", Ansi("Версия")};

    // ---- event handlers ----------------------------------------------------------------
    void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void btnOptionsClick(TObject* Sender);
    void GridSetEditText(TObject* Sender, int ACol, int ARow, const std::string& Value);
    void btnStartStopClick(TObject* Sender);
    void TimerMainTimer(TObject* Sender);
    void TimerSrezTimer(TObject* Sender);
    void btnSaveClick(TObject* Sender);
    void btnCancelClick(TObject* Sender);
    void btnAddRowClick(TObject* Sender);
    void btnDelRowClick(TObject* Sender);
    void FormClose(TObject* Sender);
    void Button1Click(TObject* Sender);

    // ---- operations --------------------------------------------------------------------
    void SetControlsEnabled(bool Value);
    // Settings file.
    void LoadSettings();
    void SaveSettings();
    // Log file.
    void WriteLog(const std::string& Msg);
    // Network interface list.
    void FillInterfaces();
    // Points and priorities tables.
    TPoint GetPoint(const std::string& Name);
    void PointsToGrid();
    void GridToPoints();
    void InitPriorityHeaders();
    void SetPriorityRow(const std::string& Prof, const std::string& Art, const std::string& Name,
                        const std::string& Prior, const std::string& Time);
    // The cells of a data row of GridPrior.
    TPriorityRow PriorityRow(int row) const;
    // SetPriorityRow for many rows at once, each key's first row found in an index made once.
    // Good while nothing else writes the grid's keys or rows.
    class TPriorityRows {
    public:
        explicit TPriorityRows(TMainFrm& frm);
        void Set(const TPriorityRow& row);

    private:
        TMainFrm& FFrm;
        std::unordered_map<std::string, int> FFirst;  // key -> its first row
    };
    // Start and Stop.
    void StartBot();
    void StopBot();
    // Capture wait: the body of the first matching reply, empty when none came in time.
    std::string CaptureReply(const std::string& Addr, const std::string& ContentType, const std::string& Marker,
                             int64_t TimeoutMs);
    // The same in two halves, for a caller that acts between them: the capture runs once
    // StartCapture returns, and the limit counts from the call of Wait. A capture that is not
    // waited for ends with its handle, also when an error passes it by.
    class TStartedCapture {
    public:
        TStartedCapture(TStartedCapture&& other) noexcept;
        TStartedCapture& operator=(TStartedCapture&&) = delete;
        ~TStartedCapture();
        std::string Wait(int64_t TimeoutMs);

    private:
        friend class TMainFrm;
        TStartedCapture(TMainFrm& frm, const TSnifferThread* thread) : FFrm(&frm), FThread(thread) {}
        TMainFrm* FFrm;
        const TSnifferThread* FThread;  // none once waited for or handed on
    };
    [[nodiscard]] TStartedCapture StartCapture(const std::string& Addr, const std::string& ContentType,
                                               const std::string& Marker);
    // Gathering of one resource.
    void StartGathering(int X, int Y, int Time);
    // Clicks and map geometry.
    void ClickAt(int X, int Y);
    TPoint MapToScreen(int X, int Y);
    bool IsReachable(int X, int Y);
    void SwitchPage(int Page);
    // BeforeGatherButton, if given, runs between the resource's click and the gather button's.
    void ClickResource(int X, int Y, const std::function<void()>& BeforeGatherButton = nullptr);
    void ClickOkButton();
    // Game window search.
    void FindTargetWindow();

    // ---- private fields (public so that tests and the other operations reach them) -----
    TStringList FPoints;
    std::unique_ptr<TSnifferThread> FSniffer;
    std::string FProfCode;
    int32_t FFullHeight = 0;
    TStringList FPriorities;
    int32_t FNewKinds = 0;  // kinds the gathering loop has added to FPriorities since Start
    std::string FIniFileName;
    int32_t FScrollClicks = 0;
    bool FGathering = false;
    bool FRunning = false;
    int32_t FCurPriority = 0;
    bool FHideClickMode = false;
    std::string FMainWinName;
    std::string FMainWinClass;
    std::string FTargetWinClass;
    WindowId FTargetWnd = 0;
    bool FLogEnabled = false;
    std::unique_ptr<TFileStream> FLogStream;
    // How a load last found the settings file unread, until a load reads it: the window then
    // shows defaults, not the file's settings, and a save must not put them over the file.
    TIniFileState FIniLoadState = TIniFileState::Read;

    // ---- what the platform gives the window ---------------------------------------------
    TEnvironment Env;
    TDelphiRandom Random;
    // The window class name that the last CreateParams drew.
    std::string WindowClassName;
    // Shows the about box modally; src/ui binds it. Unset: the button does nothing.
    TNotice<> ShowAboutBox;

    // The log file: the program's path with ".log".
    std::string LogFileName() const;

protected:
    void Realign() override;

private:
    // Writes a priorities row: into `row` when the kind has one, else into the last row when its
    // key is blank, or a new row after it. Returns the row written.
    int PutPriorityRow(int row, const TPriorityRow& cells);
    void OpenLog();
    // The capture wait for the capture in FSniffer, which it releases on every way out.
    std::string WaitForCapture(int64_t TimeoutMs);
    // Why the tables cannot be saved: the first name or cell that the settings file would not
    // give back as it stands, or a key that it would keep for one of two rows only; empty
    // when there is none.
    std::string TablesTheFileCannotKeep() const;
    // Ends the capture in progress, if any. The field is emptied first: handlers that run while
    // the thread ends find no capture.
    void ReleaseSniffer();
};

// The main window, set from the beginning of its construction until its destruction.
extern TMainFrm* MainFrm;

// One line of the log: "dd.mm.yyyy hh:nn:ss zzz", a blank, the message, CR LF.
std::string FormatLogLine(int64_t localMs, const std::string& msg);

// The callback of the enumeration of child windows: non-zero goes on, zero stops.
int FindTargetChildProc(WindowId Wnd, intptr_t LParam);

}  // namespace tarnwick
