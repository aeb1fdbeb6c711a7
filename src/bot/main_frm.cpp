// The main window: construction and destruction, the form's own operations, settings,
// log, interface list and the two tables.

#include "bot/main_frm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "bot/ini_file.h"
#include "text/cp1251.h"
#include "text/str_utils.h"

namespace tarnwick {

TMainFrm* MainFrm = nullptr;

namespace {

// Designed at 96 pixels per inch: the window 430 high, of which the title bar and the
// borders take this much.
constexpr int kFrameHeight = 34;
constexpr int kDesignedHeight = 430;
constexpr int kMinHeight = 60;

// The path with its extension (the text after the last "." of the file's name) replaced.
std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

std::string ExtractFilePath(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Local date and time, milliseconds since 1970-01-01 00:00 local, as "dd.mm.yyyy hh:nn:ss zzz".
std::string FormatLogTime(int64_t ms) {
    using namespace std::chrono;
    const local_time<milliseconds> at{milliseconds{ms}};
    const local_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04d %02d:%02d:%02d %03d", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return buf;
}

}  // namespace

std::string FormatLogLine(int64_t localMs, const std::string& msg) { return FormatLogTime(localMs) + " " + msg + "\r\n"; }

TMainFrm::TMainFrm(const TEnvironment& env)
    : TForm("MainFrm", kDesignedHeight - kFrameHeight, kFrameHeight, kMinHeight), Env(env) {
    // Checked once here, so that no operation has to ask again.
    if (!Env.Desktop || !Env.Clock || !Env.Dialogs || !Env.Pump || !Env.Interfaces || !Env.NewSniffer ||
        !Env.RandomSeed)
        throw std::invalid_argument("TMainFrm needs every service of its environment");
    MainFrm = this;
    try {
        // The form as designed.
        SetCaption(Ansi("Бот :)"));
        Realign();
        btnStartStop.OnClick = [this](TObject* s) { btnStartStopClick(s); };
        btnOptions.OnClick = [this](TObject* s) { btnOptionsClick(s); };
        Button1.OnClick = [this](TObject* s) { Button1Click(s); };
        btnSave.OnClick = [this](TObject* s) { btnSaveClick(s); };
        btnCancel.OnClick = [this](TObject* s) { btnCancelClick(s); };
        btnAddRow.OnClick = [this](TObject* s) { btnAddRowClick(s); };
        btnDelRow.OnClick = [this](TObject* s) { btnDelRowClick(s); };
        TimerMain.SetOnTimer([this](TObject* s) { TimerMainTimer(s); });
        TimerSrez.SetOnTimer([this](TObject* s) { TimerSrezTimer(s); });
        for (const char* prof : {"Травник", "Старатель", "Рыбак"}) cbProf.AddItem(Ansi(prof));
        cbProf.SetItemIndex(2);
        PageControl1.SetActivePageIndex(1);
        auto onEdit = [this](TObject* s, int c, int r, const std::string& v) { GridSetEditText(s, c, r, v); };
        Grid.OnSetEditText = onEdit;
        GridPrior.OnSetEditText = onEdit;
        GridPrior.RowMoving = true;
        for (int c = 0; const int w : {80, 50, 47}) Grid.SetColWidths(c++, w);
        for (int c = 0; const int w : {34, 40, 50, 28, 31}) GridPrior.SetColWidths(c++, w);
        Grid.SetDefaultRowHeight(20);
        GridPrior.SetDefaultRowHeight(20);
        Application.OnException = [dialogs = Env.Dialogs](const std::string& message) { dialogs->ShowMessage(message); };

        // A random application title, a new one at each start, and no caption: the window
        // carries no fixed identity.
        Random.RandSeed = Env.RandomSeed();
        Application.SetTitle(std::to_string(Random.Random(99999999)));
        SetCaption("");

        // The fields' starting values.
        FGathering = false;
        FCurPriority = 10;
        FHideClickMode = false;
        FMainWinName.clear();
        FMainWinClass.clear();
        FTargetWinClass.clear();
        FTargetWnd = 0;
        FScrollClicks = 4;
        // The twelve default points, shown in the grid until the settings bring others.
        FPoints.Clear();
        for (const char* point : {"Север=328,219", "Восток=356,248", "Юг=332,273", "Запад=304,248",
                                  "КнопкаОк=550,608", "ВерхЛево=260,195", "НизПраво=1000,920", "СборТрава=492,226",
                                  "СборКамень=492,226", "СборРыба=492,226", "ВертСкролВерх=1014,225",
                                  "ВертСкролНиз=1014,906"})
            FPoints.Add(Ansi(point));
        PointsToGrid();
        InitPriorityHeaders();
        // Only the top row of buttons shows until the options are opened.
        FFullHeight = Height();
        pOptions.SetHeight(0);
        SetClientHeight(pTop.Height());

        FPriorities.Clear();
        FillInterfaces();
        // The settings file: the program's path with ".ini", or the first parameter; a bare
        // name is taken from the program's folder.
        if (Env.Params.empty()) {
            FIniFileName = ChangeFileExt(Env.ProgramPath, ".ini");
        } else {
            FIniFileName = Env.Params[0];
            if (FIniFileName.find('/') == std::string::npos)
                FIniFileName = ExtractFilePath(Env.ProgramPath) + FIniFileName;
        }
        // The settings open the log when logging is on.
        FLogStream.reset();
        LoadSettings();
    } catch (...) {
        MainFrm = nullptr;
        Application.OnException = nullptr;
        throw;
    }
}

TMainFrm::~TMainFrm() {
    FPriorities.Clear();
    FPoints.Clear();
    FLogStream.reset();
    if (MainFrm == this) MainFrm = nullptr;
    Application.OnException = nullptr;
}

void TMainFrm::CreateParams(TCreateParams& Params) {
    Random.RandSeed = Env.RandomSeed();
    int n = Random.Random(999);
    std::string name;
    for (int i = 0; i < 3; ++i) name += static_cast<char>(65 + Random.Random(25));
    name += std::to_string(n);
    std::memset(Params.WinClassName, 0, sizeof Params.WinClassName);
    std::memcpy(Params.WinClassName, name.data(), std::min(name.size(), sizeof Params.WinClassName - 1));
    WindowClassName = name;
}

void TMainFrm::FormClose(TObject*) { ReleaseSniffer(); }

void TMainFrm::ReleaseSniffer() {
    std::unique_ptr<TSnifferThread> thread = std::move(FSniffer);
    thread.reset();
}

void TMainFrm::Realign() { pOptions.SetHeight(ClientHeight() - pTop.Height()); }

// ---- options panel -----------------------------------------------------------------

void TMainFrm::btnOptionsClick(TObject*) {
    if (pOptions.Height() == 0) {
        SetHeight(FFullHeight);
        btnOptions.SetCaption(Ansi("Опции <<"));
    } else {
        SetClientHeight(pTop.Height());
        btnOptions.SetCaption(Ansi("Опции >>"));
    }
}

void TMainFrm::SetControlsEnabled(bool Value) {
    Grid.SetEnabled(Value);
    cbProf.SetEnabled(Value);
    cbInterfaces.SetEnabled(Value);
    btnSave.SetEnabled(Value);
    btnCancel.SetEnabled(Value);
    GridPrior.SetEnabled(Value);
    btnAddRow.SetEnabled(Value);
    btnDelRow.SetEnabled(Value);
}

void TMainFrm::Button1Click(TObject*) {
    if (ShowAboutBox) ShowAboutBox();
}

// ---- log file ----------------------------------------------------------------------

std::string TMainFrm::LogFileName() const { return ChangeFileExt(Env.ProgramPath, ".log"); }

void TMainFrm::OpenLog() {
    FLogStream.reset();
    FLogStream = std::make_unique<TFileStream>(TFileStream::CreateLocked(LogFileName()));
    WriteLog(Ansi("Чтение файла настроек ") + SystemText(FIniFileName));
}

void TMainFrm::WriteLog(const std::string& Msg) {
    if (!FLogEnabled || !FLogStream) return;
    FLogStream->Write(FormatLogLine(Env.Clock->NowLocalMs(), Msg));
}

// ---- interface list ----------------------------------------------------------------

void TMainFrm::FillInterfaces() {
    for (const TInterfaceEntry& entry : Env.Interfaces->Interfaces())
        cbInterfaces.AddItem(entry.Address + " - [" + entry.Name + "]");
    if (cbInterfaces.Items().empty()) {
        Env.Dialogs->ShowMessage(Ansi("Сетевые интерфейсы не обнаружены.\r\nПродолжение работы программы не возможно."));
        btnStartStop.SetEnabled(false);
    } else {
        cbInterfaces.SetItemIndex(0);
    }
}

// ---- settings file -----------------------------------------------------------------

void TMainFrm::LoadSettings() {
    TIniFile ini(FIniFileName);
    // Saves stay refused from here until a load reads the file to its end.
    if (ini.State() != TIniFileState::Read) FIniLoadState = ini.State();
    // Such a file is not read, its logging switch included: only a log that an earlier load
    // opened can say why, and only before the switch reads as off.
    if (ini.TooLarge()) WriteLog(Ansi(kTextIniTooLarge));
    const std::string main = Ansi("Главное");
    FLogEnabled = ini.ReadBool(main, Ansi("ВестиЛогФайл"), false);
    if (FLogEnabled) OpenLog();

    int index = cbInterfaces.IndexOf(ini.ReadString(main, Ansi("Интерфейс"), ""));
    cbInterfaces.SetItemIndex(index >= 0 ? index : 0);
    index = cbProf.IndexOf(ini.ReadString(main, Ansi("Профессия"), Ansi("Травник")));
    cbProf.SetItemIndex(index >= 0 ? index : 0);

    FHideClickMode = ini.ReadBool(main, "HideClickMode", false);
    if (FHideClickMode) {
        FMainWinName = ini.ReadString("HideClickModeWin", "MainWinName", "");
        FMainWinClass = ini.ReadString("HideClickModeWin", "MainWinClass", "");
        FTargetWinClass = ini.ReadString("HideClickModeWin", "TargetWinClass", "");
    }
    FScrollClicks = ini.ReadInteger(main, Ansi("КолНажатВертСкрола"), 4);

    TStringList points;
    ini.ReadSectionValues(Ansi("Точки"), points);
    if (points.Count() > 0) {
        FPoints.Clear();
        for (int i = 0; i < points.Count(); ++i) FPoints.Add(points[i]);
    }
    PointsToGrid();

    TStringList priorities;
    ini.ReadSectionValues(Ansi("Приоритеты"), priorities);
    TStringGrid::TUpdate batch(GridPrior);
    TPriorityRows rows(*this);
    for (int i = 0; i < priorities.Count(); ++i)
        rows.Set(PriorityRowFromFile(priorities.Names(i), priorities.ValueFromIndex(i)));
    FIniLoadState = ini.State();
    WriteLog(Ansi("Чтение файла настроек ") + SystemText(FIniFileName) + Ansi(" закончено"));
}

std::string TMainFrm::TablesTheFileCannotKeep() const {
    auto holds = [](const std::string& text, bool (*isBreak)(char)) {
        return std::any_of(text.begin(), text.end(), isBreak);
    };
    // "<page>, строка <row><what>«<text>» нельзя записать в файл настроек. <rule>"
    auto refused = [](const TTabSheet& page, int r, const std::string& what, const std::string& text,
                      std::string_view rule) {
        return page.Caption + Ansi(", строка ") + std::to_string(r) + what + Ansi("«") + text + Ansi("»") +
               Ansi(kTextIniNotKept) + Ansi(rule);
    };
    // "<page>, строки <first> и <row>: <what> «<key>» повторяется<rule>"
    auto repeated = [](const TTabSheet& page, int first, int r, const char* what, const std::string& key,
                       std::string_view rule) {
        return page.Caption + Ansi(", строки ") + std::to_string(first) + Ansi(" и ") + std::to_string(r) + ": " +
               Ansi(what) + Ansi(" «") + key + Ansi("»") + Ansi(rule);
    };
    auto column = [](const TStringGrid& grid, int c) { return Ansi(", столбец «") + grid.Cells(c, 0) + Ansi("»: "); };
    // A row is written as one value, from its cell `first` to its cell `last`, and the file trims
    // a value and drops quotes around the whole of it: only those two cells can lose text.
    auto ends = [&](const TTabSheet& page, const TStringGrid& grid, int r, int first, int last,
                    const std::string& value) -> std::string {
        if (IniValueAsRead(value) == value) return {};
        const std::string_view kept = Trim(value);
        if (kept.data() != value.data())
            return refused(page, r, column(grid, first), grid.Cells(first, r), kTextIniFirstCellRule);
        if (kept.size() != value.size())
            return refused(page, r, column(grid, last), grid.Cells(last, r), kTextIniLastCellRule);
        // "<page>, строка <row>, столбцы «<first>» и «<last>»: «<text>» и «<text>» нельзя записать..."
        return page.Caption + Ansi(", строка ") + std::to_string(r) + Ansi(", столбцы «") + grid.Cells(first, 0) +
               Ansi("» и «") + grid.Cells(last, 0) + Ansi("»: «") + grid.Cells(first, r) + Ansi("» и «") +
               grid.Cells(last, r) + Ansi("»") + Ansi(kTextIniNotKept) + Ansi(kTextIniQuotedCellsRule);
    };
    // The file compares keys without regard to letter case: the first row of each key.
    std::unordered_map<std::string, int> firstRow;
    for (int r = 1; r < Grid.RowCount(); ++r) {
        const std::string& name = Grid.Cells(0, r);
        if (name.empty()) continue;
        if (!IniKeyComesBack(name)) return refused(tsPoints, r, Ansi(": имя "), name, kTextIniPointNameRule);
        for (const int c : {1, 2})
            if (holds(Grid.Cells(c, r), IsIniLineBreak))
                return refused(tsPoints, r, column(Grid, c), Grid.Cells(c, r), kTextIniPointCellRule);
        if (std::string why = ends(tsPoints, Grid, r, 1, 2, Grid.Cells(1, r) + "," + Grid.Cells(2, r)); !why.empty())
            return why;
        // A repeated name with the same numbers loses nothing: a file that repeats a key loads so.
        const auto [first, added] = firstRow.try_emplace(AnsiUpperCase(name), r);
        const int f = first->second;
        if (!added && (Grid.Cells(1, r) != Grid.Cells(1, f) || Grid.Cells(2, r) != Grid.Cells(2, f)))
            return repeated(tsPoints, f, r, "имя", Grid.Cells(0, f), kTextIniRepeatedPointRule);
    }
    firstRow.clear();
    for (int r = 1; r < GridPrior.RowCount(); ++r) {
        const std::string& code = GridPrior.Cells(1, r);
        if (code.empty()) continue;
        if (!IniKeyComesBack(code)) return refused(TabSheet1, r, Ansi(": код "), code, kTextIniKindCodeRule);
        for (const int c : {0, 2, 3, 4})
            if (holds(GridPrior.Cells(c, r), IsIniFieldBreak))
                return refused(TabSheet1, r, column(GridPrior, c), GridPrior.Cells(c, r), kTextIniFieldRule);
        if (std::string why = ends(TabSheet1, GridPrior, r, 0, 4, PriorityFileValue(PriorityRow(r))); !why.empty())
            return why;
        // A load merges the rows of a code into one, so even equal rows would come back as one.
        const auto [first, added] = firstRow.try_emplace(AnsiUpperCase(code), r);
        const int f = first->second;
        if (!added) return repeated(TabSheet1, f, r, "код", GridPrior.Cells(1, f), kTextIniRepeatedCodeRule);
    }
    return {};
}

void TMainFrm::SaveSettings() {
    TIniFile ini(FIniFileName);
    ini.RefuseWritesAs(FIniLoadState);
    ini.RaiseIfUnread();
    // Nothing is written when a name or a cell would come back otherwise than it stands.
    if (const std::string why = TablesTheFileCannotKeep(); !why.empty()) ini.RaiseWriteError(why);
    const std::string main = Ansi("Главное");
    ini.WriteString(main, Ansi("Интерфейс"), cbInterfaces.Text());
    ini.WriteString(main, Ansi("Профессия"), cbProf.Text());
    ini.WriteInteger(main, Ansi("КолНажатВертСкрола"), FScrollClicks);
    const std::string points = Ansi("Точки");
    for (int i = 0; i < FPoints.Count(); ++i) ini.WriteString(points, FPoints.Names(i), FPoints.ValueFromIndex(i));
    const std::string priorities = Ansi("Приоритеты");
    for (int r = 1; r < GridPrior.RowCount(); ++r) {
        const TPriorityRow row = PriorityRow(r);
        if (!row.Art.empty()) ini.WriteString(priorities, row.Art, PriorityFileValue(row));
    }
    ini.UpdateFile();
}

void TMainFrm::btnSaveClick(TObject*) { SaveSettings(); }
void TMainFrm::btnCancelClick(TObject*) { LoadSettings(); }

// ---- points and priorities tables ----------------------------------------------------

TPoint TMainFrm::GetPoint(const std::string& Name) {
    const int i = FPoints.IndexOfName(Name);
    if (i < 0) return {-1, -1};
    std::string v = FPoints.ValueFromIndex(i), x, y;
    CutToken(v, ",", x);
    CutToken(v, ",", y);
    return {StrToIntLoose(x), StrToIntLoose(y)};
}

void TMainFrm::PointsToGrid() {
    Grid.SetCells(1, 0, "X");
    Grid.SetCells(2, 0, "Y");
    TStringGrid::TUpdate batch(Grid);
    Grid.SetRowCount(FPoints.Count() + 1);
    // GetPoint's answer for each name, found once: a later line of a name shows the first's numbers.
    std::unordered_map<std::string, TPoint> first;
    for (int i = 0; i < FPoints.Count(); ++i) {
        const std::string name = FPoints.Names(i);
        auto [at, added] = first.try_emplace(AnsiUpperCase(name));
        if (added) at->second = GetPoint(name);
        Grid.SetCells(0, i + 1, name);
        Grid.SetCells(1, i + 1, std::to_string(at->second.X));
        Grid.SetCells(2, i + 1, std::to_string(at->second.Y));
    }
}

void TMainFrm::GridToPoints() {
    FPoints.Clear();
    for (int r = 1; r < Grid.RowCount(); ++r)
        if (!Grid.Cells(0, r).empty())
            FPoints.Add(Grid.Cells(0, r) + "=" + Grid.Cells(1, r) + "," + Grid.Cells(2, r));
}

void TMainFrm::GridSetEditText(TObject*, int, int, const std::string&) { GridToPoints(); }

void TMainFrm::InitPriorityHeaders() {
    int c = 0;
    for (const char* header : {"Профа", "Арт", "Наимен", "Приор", "Врем,с"}) GridPrior.SetCells(c++, 0, Ansi(header));
}

void TMainFrm::SetPriorityRow(const std::string& Prof, const std::string& Art, const std::string& Name,
                              const std::string& Prior, const std::string& Time) {
    TPriorityRows(*this).Set({Prof, Art, Name, Prior, Time});
}

TPriorityRow TMainFrm::PriorityRow(int row) const {
    return {GridPrior.Cells(0, row), GridPrior.Cells(1, row), GridPrior.Cells(2, row), GridPrior.Cells(3, row),
            GridPrior.Cells(4, row)};
}

TMainFrm::TPriorityRows::TPriorityRows(TMainFrm& frm) : FFrm(frm) {
    const TStringGrid& grid = frm.GridPrior;
    for (int r = grid.RowCount() - 1; r >= 1; --r) FFirst[grid.Cells(1, r)] = r;
}

void TMainFrm::TPriorityRows::Set(const TPriorityRow& row) {
    const auto found = FFirst.find(row.Art);
    if (found != FFirst.end()) {
        FFrm.PutPriorityRow(found->second, row);
        return;
    }
    const TStringGrid& grid = FFrm.GridPrior;
    const int last = grid.RowCount() - 1;
    const std::string lastKey = grid.Cells(1, last);
    const int written = FFrm.PutPriorityRow(0, row);
    // A blank last row was written over: its old key, if it was the first of its text, now
    // lives nowhere.
    if (auto old = FFirst.find(lastKey); written == last && old != FFirst.end() && old->second == last)
        FFirst.erase(old);
    FFirst.emplace(row.Art, written);
}

int TMainFrm::PutPriorityRow(int row, const TPriorityRow& cells) {
    if (row >= 1) {
        GridPrior.SetCells(0, row, cells.Prof);
        GridPrior.SetCells(2, row, cells.Name);
        GridPrior.SetCells(3, row, cells.Prior);
        GridPrior.SetCells(4, row, cells.Time);
        return row;
    }
    if (!Trim(GridPrior.Cells(1, GridPrior.RowCount() - 1)).empty()) GridPrior.SetRowCount(GridPrior.RowCount() + 1);
    row = GridPrior.RowCount() - 1;
    int c = 0;
    for (const std::string* cell : {&cells.Prof, &cells.Art, &cells.Name, &cells.Prior, &cells.Time})
        GridPrior.SetCells(c++, row, *cell);
    return row;
}

void TMainFrm::btnAddRowClick(TObject*) { GridPrior.SetRowCount(GridPrior.RowCount() + 1); }

void TMainFrm::btnDelRowClick(TObject*) {
    int rows = GridPrior.RowCount();
    for (int y = std::max(GridPrior.Row(), 1); y <= rows - 2; ++y)
        for (int c = 0; c < 5; ++c) GridPrior.SetCells(c, y, GridPrior.Cells(c, y + 1));
    for (int c = 0; c < 5; ++c) GridPrior.SetCells(c, rows - 1, "");
    if (rows > 2) GridPrior.SetRowCount(rows - 1);
}

}  // namespace tarnwick
