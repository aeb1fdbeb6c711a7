// The main window without a display: construction, the options panel, the two tables, the
// interface list, the settings file and the log.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "bot/ini_file.h"
#include "bot/main_frm.h"
#include "bot/texts.h"
#include "text/str_utils.h"
#include "fakes.h"
#include "text/in_child.h"

namespace tarnwick::test {
namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Column(const TStringGrid& grid, int col) {
    std::vector<std::string> cells;
    for (int r = 0; r < grid.RowCount(); ++r) cells.push_back(grid.Cells(col, r));
    return cells;
}

std::vector<std::string> Row(const TStringGrid& grid, int row) {
    std::vector<std::string> cells;
    for (int c = 0; c < grid.ColCount(); ++c) cells.push_back(grid.Cells(c, row));
    return cells;
}

std::vector<std::string> Ansi(std::initializer_list<const char*> texts) {
    std::vector<std::string> out;
    for (const char* t : texts) out.push_back(tarnwick::Ansi(t));
    return out;
}
using tarnwick::Ansi;

const std::vector<std::string>& DefaultPoints() {
    static const auto points = Ansi({"Север=328,219", "Восток=356,248", "Юг=332,273", "Запад=304,248",
                                     "КнопкаОк=550,608", "ВерхЛево=260,195", "НизПраво=1000,920", "СборТрава=492,226",
                                     "СборКамень=492,226", "СборРыба=492,226", "ВертСкролВерх=1014,225",
                                     "ВертСкролНиз=1014,906"});
    return points;
}

// ---- construction -------------------------------------------------------------------

TEST(StartUp, FieldsAndControlsAfterConstruction) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    EXPECT_EQ(MainFrm, &frm);
    EXPECT_EQ(frm.Caption(), "");
    EXPECT_EQ(frm.FPoints.Lines(), DefaultPoints());
    EXPECT_EQ(frm.FPriorities.Count(), 0);
    EXPECT_EQ(frm.FIniFileName, sys.IniPath());
    EXPECT_FALSE(frm.FGathering);
    EXPECT_FALSE(frm.FRunning);
    EXPECT_EQ(frm.FCurPriority, 10);
    EXPECT_EQ(frm.FScrollClicks, 4);
    EXPECT_EQ(frm.FTargetWnd, 0u);
    EXPECT_FALSE(frm.FLogEnabled);
    EXPECT_EQ(frm.FLogStream, nullptr);
    EXPECT_EQ(frm.FSniffer, nullptr);
    EXPECT_EQ(frm.FFullHeight, 430);
    EXPECT_FALSE(frm.TimerMain.Enabled());
    EXPECT_EQ(frm.TimerMain.Interval(), 1000);
    EXPECT_FALSE(frm.TimerSrez.Enabled());
    EXPECT_EQ(frm.TimerSrez.Interval(), 33000);
    EXPECT_EQ(frm.cbProf.Items(), Ansi({"Травник", "Старатель", "Рыбак"}));
    EXPECT_EQ(frm.cbProf.Text(), Ansi("Травник"));  // no settings file: the default profession
    EXPECT_EQ(frm.cbInterfaces.Text(), "127.0.0.1 - [lo]");
    EXPECT_EQ(frm.PageControl1.ActivePageIndex(), 1);
    EXPECT_EQ(Row(frm.GridPrior, 0), Ansi({"Профа", "Арт", "Наимен", "Приор", "Врем,с"}));
    EXPECT_EQ(frm.GridPrior.RowCount(), 2);
    EXPECT_EQ(Row(frm.GridPrior, 1), std::vector<std::string>(5));
    EXPECT_TRUE(frm.btnStartStop.Enabled());
    EXPECT_TRUE(sys.Dialogs.Messages.empty());
    EXPECT_FALSE(Exists(sys.IniPath()));  // the load creates no settings file
    EXPECT_FALSE(Exists(sys.LogPath()));
}

TEST(StartUp, RandomIdentity) {
    FakeSystem sys;
    std::set<std::string> titles, classes;
    for (uint32_t seed : {1u, 2u, 3u, 0xFFFFFFFFu, 987654321u}) {
        sys.Seed = seed;
        TMainFrm frm(sys.Env());
        const std::string& title = Application.Title();
        ASSERT_FALSE(title.empty());
        EXPECT_EQ(title, std::to_string(std::stoll(title)));  // plain decimal
        EXPECT_LT(std::stoll(title), 99999999);
        titles.insert(title);

        TCreateParams params;
        std::memset(params.WinClassName, 'x', sizeof params.WinClassName);
        frm.CreateParams(params);
        std::string name = params.WinClassName;  // zero-terminated
        EXPECT_EQ(name, frm.WindowClassName);
        ASSERT_GE(name.size(), 4u);
        ASSERT_LE(name.size(), 6u);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(name[i] >= 'A' && name[i] <= 'Y') << name;
        std::string number = name.substr(3);
        EXPECT_EQ(number, std::to_string(std::stoi(number))) << name;  // no leading zeros
        EXPECT_LE(std::stoi(number), 998);
        for (size_t i = name.size(); i < sizeof params.WinClassName; ++i) EXPECT_EQ(params.WinClassName[i], 0);
        classes.insert(name);
    }
    EXPECT_EQ(titles.size(), 5u);
    EXPECT_EQ(classes.size(), 5u);
}

TEST(StartUp, SettingsFileName) {
    struct Case {
        std::vector<std::string> params;
        std::string expected;  // "<dir>" stands for the program's folder
    } cases[] = {
        {{}, "<dir>/tarnwick.ini"},
        {{"my.ini"}, "<dir>/my.ini"},
        {{"sub/my.ini"}, "sub/my.ini"},
        {{"/etc/x.ini", "second"}, "/etc/x.ini"},
        {{"c:\\x.ini"}, "<dir>/c:\\x.ini"},  // backslashes and colons are plain name characters here
    };
    for (const Case& c : cases) {
        FakeSystem sys;
        sys.Params = c.params;
        TMainFrm frm(sys.Env());
        std::string expected = c.expected;
        if (expected.rfind("<dir>", 0) == 0) expected = sys.Dir.Path + expected.substr(5);
        EXPECT_EQ(frm.FIniFileName, expected);
    }
}

TEST(StartUp, ProgramWithExtensionAndDots) {
    FakeSystem sys;
    TEnvironment env = sys.Env();
    env.ProgramPath = sys.Dir.File("bot.v2/bot.exe");
    TMainFrm frm(env);
    EXPECT_EQ(frm.FIniFileName, sys.Dir.File("bot.v2/bot.ini"));
    EXPECT_EQ(frm.LogFileName(), sys.Dir.File("bot.v2/bot.log"));
    env.ProgramPath = sys.Dir.File("bot.v2/bot");
    TMainFrm frm2(env);
    EXPECT_EQ(frm2.LogFileName(), sys.Dir.File("bot.v2/bot.log"));
}

TEST(StartUp, ErrorEndsConstruction) {
    FakeSystem sys;
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
    mkdir(sys.LogPath().c_str(), 0755);  // the log's name is taken by a folder
    EXPECT_THROW(TMainFrm frm(sys.Env()), Exception);
    EXPECT_EQ(MainFrm, nullptr);
}

TEST(StartUp, FormCloseReleasesTheCaptureOnly) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    frm.FRunning = true;
    frm.TimerMain.SetEnabled(true);
    frm.FormClose(&frm);
    EXPECT_EQ(frm.FSniffer, nullptr);
    EXPECT_TRUE(frm.FRunning);
    EXPECT_TRUE(frm.TimerMain.Enabled());
    EXPECT_FALSE(Exists(sys.IniPath()));
}

// ---- options panel ------------------------------------------------------------------

TEST(Options, ToggleByPanelHeight) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.pOptions.Height(), 0);
    EXPECT_EQ(frm.ClientHeight(), frm.pTop.Height());
    EXPECT_EQ(frm.btnOptions.Caption(), Ansi("Опции >>"));

    frm.btnOptions.Click();
    EXPECT_EQ(frm.Height(), 430);
    EXPECT_GT(frm.pOptions.Height(), 0);
    EXPECT_EQ(frm.btnOptions.Caption(), Ansi("Опции <<"));

    frm.SetHeight(300);  // the user's size is forgotten at the next opening
    frm.btnOptions.Click();
    EXPECT_EQ(frm.pOptions.Height(), 0);
    EXPECT_EQ(frm.btnOptions.Caption(), Ansi("Опции >>"));
    frm.btnOptions.Click();
    EXPECT_EQ(frm.Height(), 430);

    // Collapse, then the user drags the window taller: the next click collapses again.
    frm.btnOptions.Click();
    frm.SetClientHeight(frm.pTop.Height() + 50);
    EXPECT_EQ(frm.pOptions.Height(), 50);
    frm.btnOptions.Click();
    EXPECT_EQ(frm.pOptions.Height(), 0);
    EXPECT_EQ(frm.btnOptions.Caption(), Ansi("Опции >>"));
}

TEST(Options, DisablingReachesTheSettingsControlsOnly) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    std::vector<TControl*> options = {&frm.Grid,    &frm.cbProf,    &frm.cbInterfaces, &frm.btnSave,
                                      &frm.btnCancel, &frm.GridPrior, &frm.btnAddRow,    &frm.btnDelRow};
    std::vector<TControl*> others = {&frm.btnStartStop, &frm.btnOptions, &frm.Button1, &frm.PageControl1};
    frm.SetControlsEnabled(false);
    for (TControl* c : options) EXPECT_FALSE(c->Enabled()) << c->Name;
    for (TControl* c : others) EXPECT_TRUE(c->Enabled()) << c->Name;
    frm.SetControlsEnabled(true);
    for (TControl* c : options) EXPECT_TRUE(c->Enabled()) << c->Name;
}

// ---- interface list -----------------------------------------------------------------

TEST(Interfaces, OneEntryPerAddressInOrder) {
    FakeSystem sys;
    sys.Interfaces.Entries = {{"eth0", "10.0.0.2"}, {"eth0", "10.0.0.3"}, {"", "192.168.1.5"}, {"wlan0", "0.0.0.0"}};
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.cbInterfaces.Items(), (std::vector<std::string>{"10.0.0.2 - [eth0]", "10.0.0.3 - [eth0]",
                                                                  "192.168.1.5 - []", "0.0.0.0 - [wlan0]"}));
    EXPECT_EQ(frm.cbInterfaces.ItemIndex(), 0);
    EXPECT_TRUE(frm.btnStartStop.Enabled());
    EXPECT_TRUE(sys.Dialogs.Messages.empty());
}

TEST(Interfaces, NoneDisablesStartForGood) {
    FakeSystem sys;
    sys.Interfaces.Entries.clear();
    TMainFrm frm(sys.Env());
    EXPECT_EQ(sys.Dialogs.Messages,
              std::vector<std::string>{Ansi("Сетевые интерфейсы не обнаружены.\r\nПродолжение работы программы не возможно.")});
    EXPECT_FALSE(frm.btnStartStop.Enabled());
    EXPECT_EQ(frm.cbInterfaces.ItemIndex(), -1);
    frm.SetControlsEnabled(true);
    frm.btnCancelClick(nullptr);
    EXPECT_FALSE(frm.btnStartStop.Enabled());
    frm.btnSaveClick(nullptr);
    EXPECT_NE(ReadFile(sys.IniPath()).find(Ansi("Интерфейс=\r\n")), std::string::npos);
}

// ---- points and priorities tables -----------------------------------------------------

TEST(Points, LookupIgnoresCaseReadsNumbersLooselyAndMissesAsMinusOne) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.GetPoint(Ansi("север")), (TPoint{328, 219}));
    EXPECT_EQ(frm.GetPoint(Ansi("Нигде")), (TPoint{-1, -1}));
    struct Case {
        const char* value;
        TPoint expected;
    } cases[] = {{"", {0, 0}}, {"328", {328, 0}}, {"328,219,5", {328, 219}}, {"3 28 , 2x19", {328, 2}}, {"abc,219", {0, 219}}};
    for (const Case& c : cases) {
        frm.FPoints.Clear();
        frm.FPoints.Add(Ansi("Север=") + c.value);
        EXPECT_EQ(frm.GetPoint(Ansi("Север")), c.expected) << c.value;
    }
}

TEST(Points, GridShowsTheNumbersInUse) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.Grid.RowCount(), 13);
    EXPECT_EQ(Row(frm.Grid, 0), (std::vector<std::string>{"", "X", "Y"}));
    EXPECT_EQ(Row(frm.Grid, 7), (std::vector<std::string>{Ansi("НизПраво"), "1000", "920"}));
    EXPECT_EQ(frm.Grid.ColWidths(0), 80);
    EXPECT_EQ(frm.GridPrior.ColWidths(4), 31);
    EXPECT_EQ(frm.Grid.DefaultRowHeight(), 20);

    frm.FPoints.Clear();
    frm.FPoints.Add(Ansi("Север= 1 , 2"));
    frm.FPoints.Add(Ansi("СЕВЕР=7,7"));
    frm.PointsToGrid();
    EXPECT_EQ(frm.Grid.RowCount(), 3);
    EXPECT_EQ(Row(frm.Grid, 2), (std::vector<std::string>{Ansi("СЕВЕР"), "1", "2"}));
    // The next edit anywhere rebuilds the list from the grid: both lines hold the shown numbers.
    frm.GridPrior.EditText(0, 1, "x");
    EXPECT_EQ(frm.FPoints.Lines(), Ansi({"Север=1,2", "СЕВЕР=1,2"}));

    frm.FPoints.Clear();
    frm.PointsToGrid();
    EXPECT_EQ(frm.Grid.RowCount(), 1);
    EXPECT_EQ(Row(frm.Grid, 0), (std::vector<std::string>{"", "X", "Y"}));
}

TEST(Points, EditingTheGridRebuildsTheList) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    frm.Grid.EditText(1, 1, "abc");
    EXPECT_EQ(frm.FPoints[0], Ansi("Север=abc,219"));
    EXPECT_EQ(frm.GetPoint(Ansi("Север")), (TPoint{0, 219}));
    EXPECT_EQ(frm.FPoints.Count(), 12);
    frm.btnSaveClick(nullptr);
    frm.btnCancelClick(nullptr);
    EXPECT_EQ(frm.Grid.Cells(1, 1), "0");

    frm.Grid.SetCells(0, 2, "");  // a row without a name is dropped
    frm.Grid.EditText(2, 3, " 5 ");
    EXPECT_EQ(frm.FPoints.Count(), 11);
    EXPECT_EQ(frm.FPoints[1], Ansi("Юг=332, 5 "));
}

TEST(Priorities, AKindIsUpdatedInPlaceOrAddedAtTheEnd) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    frm.SetPriorityRow("1", "101", "a", "5", "60");
    EXPECT_EQ(frm.GridPrior.RowCount(), 2);
    EXPECT_EQ(Row(frm.GridPrior, 1), (std::vector<std::string>{"1", "101", "a", "5", "60"}));
    frm.SetPriorityRow("2", "102", "b", "6", "30");
    EXPECT_EQ(frm.GridPrior.RowCount(), 3);
    frm.SetPriorityRow("3", "101", "c", "7", "10");  // update keeps its key and its place
    EXPECT_EQ(Row(frm.GridPrior, 1), (std::vector<std::string>{"3", "101", "c", "7", "10"}));
    EXPECT_EQ(frm.GridPrior.Cells(1, 1), "101");
    frm.SetPriorityRow("", "101 ", "", "", "");  // keys compare byte for byte
    EXPECT_EQ(frm.GridPrior.RowCount(), 4);

    // A last row whose key is blank, or empty under other text, is taken over whole.
    frm.btnAddRowClick(nullptr);
    frm.GridPrior.SetCells(1, 4, " \t");
    frm.GridPrior.SetCells(2, 4, "junk");
    frm.SetPriorityRow("9", "109", "n", "1", "2");
    EXPECT_EQ(frm.GridPrior.RowCount(), 5);
    EXPECT_EQ(Row(frm.GridPrior, 4), (std::vector<std::string>{"9", "109", "n", "1", "2"}));

    // Duplicate keys: only the first is updated. An empty key matches the first empty row.
    frm.GridPrior.SetCells(1, 3, "102");
    frm.SetPriorityRow("x", "102", "y", "z", "w");
    EXPECT_EQ(Row(frm.GridPrior, 2), (std::vector<std::string>{"x", "102", "y", "z", "w"}));
    EXPECT_EQ(frm.GridPrior.Cells(0, 3), "");
    frm.btnAddRowClick(nullptr);
    frm.btnAddRowClick(nullptr);
    frm.SetPriorityRow("e", "", "", "", "");
    EXPECT_EQ(frm.GridPrior.Cells(0, 5), "e");
    EXPECT_EQ(frm.GridPrior.Cells(0, 6), "");
}

TEST(Priorities, DeletingRemovesTheRowButOnlyEmptiesTheLastOne) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    frm.SetPriorityRow("1", "a", "", "", "");
    frm.GridPrior.SetRow(1);
    frm.btnDelRowClick(nullptr);  // the only data row is emptied and kept
    EXPECT_EQ(frm.GridPrior.RowCount(), 2);
    EXPECT_EQ(Row(frm.GridPrior, 1), std::vector<std::string>(5));

    for (const char* key : {"a", "b", "c"}) frm.SetPriorityRow("p", key, "n", "1", "2");
    frm.GridPrior.SetRow(1);
    frm.btnDelRowClick(nullptr);
    EXPECT_EQ(Column(frm.GridPrior, 1), (std::vector<std::string>{Ansi("Арт"), "b", "c"}));
    frm.GridPrior.SetRow(2);
    frm.btnDelRowClick(nullptr);
    EXPECT_EQ(Column(frm.GridPrior, 1), (std::vector<std::string>{Ansi("Арт"), "b"}));
    frm.btnAddRowClick(nullptr);  // a row added later is empty
    EXPECT_EQ(Row(frm.GridPrior, 2), std::vector<std::string>(5));
}

// ---- settings file ------------------------------------------------------------------

TEST(Settings, NoFileThenSaveCreatesIt) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    frm.btnSaveClick(nullptr);
    std::string expected = Ansi("[Главное]\r\nИнтерфейс=127.0.0.1 - [lo]\r\nПрофессия=Травник\r\nКолНажатВертСкрола=4\r\n[Точки]\r\n");
    for (const std::string& p : DefaultPoints()) expected += p + "\r\n";
    EXPECT_EQ(ReadFile(sys.IniPath()), expected);
}

TEST(Settings, LoadsAHandEditedFile) {
    FakeSystem sys;
    sys.Interfaces.Entries = {{"lo", "127.0.0.1"}, {"eth0", "10.1.1.1"}};
    WriteFile(sys.IniPath(), Ansi("[главное]\r\n"
                                  "Интерфейс = 10.1.1.1 - [ETH0]\r\n"
                                  "Профессия=рыбак\r\n"
                                  "HideClickMode=1\r\n"
                                  "КолНажатВертСкрола=0x10\r\n"
                                  "[HideClickModeWin]\r\n"
                                  "MainWinName=Игра\r\n"
                                  "MainWinClass=Cls\r\n"
                                  "[Точки]\r\n"
                                  "Север=1,2\r\n"
                                  "КнопкаОк= 3 , 4 \r\n"
                                  "[Приоритеты]\r\n"
                                  "101=1|Трава|5|60\r\n"
                                  "102=2|Камень\r\n"
                                  "103=3|a|b|c|d|e\r\n"));
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.cbInterfaces.ItemIndex(), 1);
    EXPECT_EQ(frm.cbProf.Text(), Ansi("Рыбак"));
    EXPECT_TRUE(frm.FHideClickMode);
    EXPECT_EQ(frm.FMainWinName, Ansi("Игра"));
    EXPECT_EQ(frm.FMainWinClass, "Cls");
    EXPECT_EQ(frm.FTargetWinClass, "");
    EXPECT_EQ(frm.FScrollClicks, 16);
    EXPECT_EQ(frm.FPoints.Lines(), Ansi({"Север=1,2", "КнопкаОк=3 , 4"}));
    EXPECT_EQ(frm.GetPoint(Ansi("ЮГ")), (TPoint{-1, -1}));  // the defaults the file lacks are gone
    EXPECT_EQ(frm.Grid.RowCount(), 3);
    EXPECT_EQ(Row(frm.GridPrior, 1), Ansi({"1", "101", "Трава", "5", "60"}));
    EXPECT_EQ(Row(frm.GridPrior, 2), Ansi({"2", "102", "Камень", "", ""}));
    EXPECT_EQ(Row(frm.GridPrior, 3), Ansi({"3", "103", "a", "b", "c"}));
    EXPECT_EQ(frm.FPriorities.Count(), 0);
}

TEST(Settings, ValuesThatAreNotEntriesOrNumbers) {
    FakeSystem sys;
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nИнтерфейс=10.9.9.9 - [gone]\r\nПрофессия=Шахтёр\r\n"
                                  "КолНажатВертСкрола=много\r\nHideClickMode=да\r\nВестиЛогФайл=вкл\r\n"
                                  "[HideClickModeWin]\r\nMainWinName=x\r\n[Точки]\r\n"));
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.cbInterfaces.ItemIndex(), 0);
    EXPECT_EQ(frm.cbProf.Text(), Ansi("Травник"));
    EXPECT_EQ(frm.FScrollClicks, 4);
    EXPECT_FALSE(frm.FHideClickMode);
    EXPECT_EQ(frm.FMainWinName, "");  // read only in the hidden-click mode
    EXPECT_FALSE(frm.FLogEnabled);
    EXPECT_FALSE(Exists(sys.LogPath()));
    EXPECT_EQ(frm.FPoints.Lines(), DefaultPoints());  // an empty section keeps the defaults
}

TEST(Settings, ReloadMergesAndKeepsWhatTheFileLacks) {
    FakeSystem sys;
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nHideClickMode=1\r\nКолНажатВертСкрола=-2\r\n"
                                  "[HideClickModeWin]\r\nMainWinName=A\r\nTargetWinClass=T\r\n"
                                  "[Приоритеты]\r\n101=1|a|5|60\r\n"));
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.FScrollClicks, -2);
    frm.Grid.EditText(1, 1, "7");  // edited points stay over a reload without a points section
    frm.SetPriorityRow("9", "999", "kept", "1", "1");
    frm.GridPrior.SetCells(3, 1, "changed");
    frm.FTargetWnd = 77;
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nHideClickMode=0\r\n[HideClickModeWin]\r\nMainWinName=B\r\n"
                                  "[Приоритеты]\r\n101=1|a|5|60\r\n"));
    frm.btnCancelClick(nullptr);
    EXPECT_FALSE(frm.FHideClickMode);
    EXPECT_EQ(frm.FMainWinName, "A");
    EXPECT_EQ(frm.FTargetWinClass, "T");
    EXPECT_EQ(frm.FTargetWnd, 77u);
    EXPECT_EQ(frm.FScrollClicks, 4);
    EXPECT_EQ(frm.GetPoint(Ansi("Север")), (TPoint{7, 219}));
    EXPECT_EQ(frm.GridPrior.Cells(3, 1), "5");
    EXPECT_EQ(frm.GridPrior.Cells(2, 2), "kept");
}

TEST(Settings, RoundTrip) {
    FakeSystem sys;
    sys.Interfaces.Entries = {{"lo", "127.0.0.1"}, {"eth0", "10.1.1.1"}};
    std::string saved;
    {
        TMainFrm frm(sys.Env());
        frm.cbInterfaces.SetItemIndex(1);
        frm.cbProf.SetItemIndex(1);
        frm.FScrollClicks = 7;
        frm.Grid.EditText(2, 12, "-3");
        frm.SetPriorityRow("1", "101", Ansi("Трава"), "-7", "60");
        frm.SetPriorityRow("2", "102", "b", "3", "45");
        frm.btnAddRowClick(nullptr);  // an empty row is not saved
        frm.btnSaveClick(nullptr);
        saved = ReadFile(sys.IniPath());
    }
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.cbInterfaces.ItemIndex(), 1);
    EXPECT_EQ(frm.cbProf.ItemIndex(), 1);
    EXPECT_EQ(frm.FScrollClicks, 7);
    EXPECT_EQ(frm.GetPoint(Ansi("ВертСкролНиз")), (TPoint{1014, -3}));
    EXPECT_EQ(frm.FPoints.Count(), 12);
    EXPECT_EQ(Row(frm.GridPrior, 1), (std::vector<std::string>{"1", "101", Ansi("Трава"), "-7", "60"}));
    EXPECT_EQ(Row(frm.GridPrior, 2), (std::vector<std::string>{"2", "102", "b", "3", "45"}));
    EXPECT_EQ(frm.GridPrior.RowCount(), 3);
    frm.btnSaveClick(nullptr);
    EXPECT_EQ(ReadFile(sys.IniPath()), saved);  // a second save changes no byte
}

TEST(Settings, SaveKeepsUnknownKeysAndRemovedRows) {
    FakeSystem sys;
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=0\r\nЧужой=1\r\n[Приоритеты]\r\n555=1|gone|1|1\r\n"));
    TMainFrm frm(sys.Env());
    frm.SetPriorityRow("1", "101", "first", "1", "1");
    frm.GridPrior.SetRow(1);
    frm.btnDelRowClick(nullptr);  // removes 555 from the grid, not from the file
    frm.btnSaveClick(nullptr);
    std::string text = ReadFile(sys.IniPath());
    EXPECT_NE(text.find(Ansi("Чужой=1\r\n")), std::string::npos);
    EXPECT_NE(text.find("555=1|gone|1|1\r\n"), std::string::npos);
    EXPECT_NE(text.find("101=1|first|1|1\r\n"), std::string::npos);
    // Its key stays in the file, so the removed row comes back at the next reload.
    frm.btnCancelClick(nullptr);
    EXPECT_EQ(Column(frm.GridPrior, 1), (std::vector<std::string>{Ansi("Арт"), "101", "555"}));
    EXPECT_EQ(Row(frm.GridPrior, 2), (std::vector<std::string>{"1", "555", "gone", "1", "1"}));
}

// The file holds a key once (letter case aside) while the running bot takes the first row of a
// key: two priority rows of one code, or two points of one name with other numbers, would come
// back as one of them. Such a save is refused with a message that names both rows, and nothing
// is written. Points of one name with the same numbers (a file that repeats a key loads so) lose
// nothing and are saved.
TEST(Settings, RowsTheFileWouldKeepOnlyOnceAreRefused) {
    const std::string codeRule = Ansi(kTextIniRepeatedCodeRule);
    const std::string pointRule = Ansi(kTextIniRepeatedPointRule);
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> priorities;  // data rows of GridPrior
        std::vector<std::pair<int, std::string>> pointEdits;  // grid row, X cell
        std::string why;  // empty: saved
        // When saved: the numbers that both lines of "Север" read as, and the section "Приоритеты".
        std::string north;
        std::vector<std::string> saved;
    } cases[] = {
        {"one code, two priorities", {{"1", "101", "a", "1", "60"}, {"1", "101", "a", "9", "60"}}, {},
         Ansi("Приоритеты, строки 1 и 2: код «101»") + codeRule, "", {}},
        {"one code, the same cells", {{"1", "101", "a", "1", "60"}, {"1", "101", "a", "1", "60"}}, {},
         Ansi("Приоритеты, строки 1 и 2: код «101»") + codeRule, "", {}},
        {"another row between", {{"1", "7", "", "", ""}, {"1", "8", "", "", ""}, {"1", "7", "", "", ""}}, {},
         Ansi("Приоритеты, строки 1 и 3: код «7»") + codeRule, "", {}},
        {"letter case aside", {{"1", Ansi("мох"), "", "1", ""}, {"1", Ansi("МОХ"), "", "1", ""}}, {},
         Ansi("Приоритеты, строки 1 и 2: код «мох»") + codeRule, "", {}},
        {"codes that differ", {{"1", "101", "a", "1", "60"}, {"1", "1010", "a", "1", "60"}}, {}, "", "328,219",
         {"101=1|a|1|60", "1010=1|a|1|60"}},
        {"a point repeated with other numbers", {}, {{13, "5"}},
         Ansi("Координаты, строки 1 и 13: имя «Север»") + pointRule, "", {}},
        {"a point repeated with the same numbers", {}, {{13, "328"}}, "", "328,219", {}},
        {"both rows of a point changed alike", {}, {{1, "5"}, {13, "5"}}, "", "5,219", {}},
    };
    for (const Case& c : cases) {
        FakeSystem sys;
        // A hand-edited file that repeats a point's key: both rows show the first one's numbers.
        std::string ini = Ansi("[Точки]\r\n");
        for (const std::string& point : DefaultPoints()) ini += point + "\r\n";
        WriteFile(sys.IniPath(), ini + Ansi("СЕВЕР=9,9\r\n"));
        TMainFrm frm(sys.Env());
        ASSERT_EQ(Row(frm.Grid, 13), Ansi({"СЕВЕР", "328", "219"}));
        const std::string saved = ReadFile(sys.IniPath());
        frm.GridPrior.SetRowCount(static_cast<int>(c.priorities.size()) + 1);
        for (int r = 1; const auto& row : c.priorities) {
            for (int col = 0; col < 5; ++col) frm.GridPrior.SetCells(col, r, row[col]);
            ++r;
        }
        for (const auto& [row, x] : c.pointEdits) frm.Grid.EditText(1, row, x);
        frm.btnSave.Click();
        if (c.why.empty()) {
            EXPECT_TRUE(sys.Dialogs.Messages.empty()) << c.name;
            TIniFile file(sys.IniPath());
            TStringList rows;
            file.ReadSectionValues(Ansi("Приоритеты"), rows);
            EXPECT_EQ(rows.Lines(), c.saved) << c.name;
            file.ReadSectionValues(Ansi("Точки"), rows);
            std::vector<std::string> points = DefaultPoints();
            points.front() = Ansi("Север=") + c.north;
            points.push_back(Ansi("СЕВЕР=") + c.north);
            EXPECT_EQ(rows.Lines(), points) << c.name;
        } else {
            EXPECT_EQ(sys.Dialogs.Messages,
                      std::vector<std::string>{"Unable to write to " + sys.IniPath() + "\r\n" + c.why})
                << c.name;
            EXPECT_EQ(ReadFile(sys.IniPath()), saved) << c.name;
        }
    }
}

// A text typed into the interface box is saved as typed; a load restores it only as an
// entry that equals it (letter case aside), else it selects entry 0.
TEST(Settings, ATypedInterfaceIsSavedButRestoredOnlyAsAnEntry) {
    FakeSystem sys;
    sys.Interfaces.Entries = {{"lo", "127.0.0.1"}, {"eth0", "10.1.1.1"}};
    TMainFrm frm(sys.Env());
    frm.cbInterfaces.SetText("10.0.0.9 typed");
    frm.btnSaveClick(nullptr);
    EXPECT_NE(ReadFile(sys.IniPath()).find(Ansi("Интерфейс=10.0.0.9 typed\r\n")), std::string::npos);
    frm.btnCancelClick(nullptr);
    EXPECT_EQ(frm.cbInterfaces.ItemIndex(), 0);
    EXPECT_EQ(frm.cbInterfaces.Text(), "127.0.0.1 - [lo]");

    frm.cbInterfaces.SetText("10.1.1.1 - [ETH0]");
    EXPECT_EQ(frm.cbInterfaces.ItemIndex(), -1);
    frm.btnSaveClick(nullptr);
    frm.btnCancelClick(nullptr);
    EXPECT_EQ(frm.cbInterfaces.ItemIndex(), 1);
    EXPECT_EQ(frm.cbInterfaces.Text(), "10.1.1.1 - [eth0]");
}

// The load and the gathering loop set many rows through one index of each key's first row that
// they keep up to date; each must end where a plain scan of the grid, one row at a time, ends:
// the first row of the key takes the cells, else a last row with a blank key, else a new row.
TEST(Settings, MergeOfPrioritiesEqualsRowByRow) {
    using Rows = std::vector<std::vector<std::string>>;  // data rows of five cells
    auto scan = [](Rows& grid, const std::vector<std::string>& row) {
        for (std::vector<std::string>& cells : grid)
            if (cells[1] == row[1]) {
                cells = row;
                return;
            }
        if (!Trim(grid.back()[1]).empty()) grid.emplace_back();
        grid.back() = row;
    };
    auto dataRows = [](const TStringGrid& grid) {
        Rows rows;
        for (int r = 1; r < grid.RowCount(); ++r) rows.push_back(Row(grid, r));
        return rows;
    };
    uint32_t state = 1;
    auto next = [&](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    const char* keys[] = {"1", "2", "3", " ", "", "1 ", "4"};
    for (int round = 0; round < 200; ++round) {
        // A grid as the user may leave it: keys repeated, blank, empty rows anywhere.
        Rows grid(1 + next(5));
        for (std::vector<std::string>& cells : grid) cells = {"", keys[next(7)], std::to_string(next(3)), "", ""};
        Rows incoming(next(7));
        for (int i = 0; std::vector<std::string>& row : incoming)
            row = {"p", keys[next(7)], "n" + std::to_string(i++), "1", "2"};
        auto start = [&](TMainFrm& frm) {
            frm.GridPrior.SetRowCount(static_cast<int>(grid.size()) + 1);
            for (int r = 1; const std::vector<std::string>& cells : grid) {
                for (int c = 0; c < 5; ++c) frm.GridPrior.SetCells(c, r, cells[c]);
                ++r;
            }
        };
        std::string ini = Ansi("[Приоритеты]\r\n");
        for (const std::vector<std::string>& row : incoming) ini += row[1] + "=p|" + row[2] + "|1|2\r\n";

        // Through the file, whose keys come back trimmed, each line of a key with the key's first
        // value; a line without a key is none.
        Rows expected = grid;
        for (const std::vector<std::string>& line : incoming) {
            const std::string key = Trim(line[1]);
            if (key.empty()) continue;
            size_t first = 0;
            while (Trim(incoming[first][1]) != key) ++first;
            std::vector<std::string> row = incoming[first];
            row[1] = key;
            scan(expected, row);
        }
        FakeSystem sys;
        TMainFrm loaded(sys.Env());
        start(loaded);
        WriteFile(sys.IniPath(), ini);
        loaded.btnCancelClick(nullptr);
        ASSERT_EQ(dataRows(loaded.GridPrior), expected) << ini;

        // Through one index as the gathering loop uses it, blank keys too: the index must also
        // forget the key of a blank last row that a new row took.
        expected = grid;
        for (const std::vector<std::string>& row : incoming) scan(expected, row);
        TMainFrm met(sys.Env());
        start(met);
        TMainFrm::TPriorityRows rows(met);
        for (const std::vector<std::string>& row : incoming) rows.Set({row[0], row[1], row[2], row[3], row[4]});
        ASSERT_EQ(dataRows(met.GridPrior), expected) << ini;
    }
}

TEST(Settings, ManyRowsLoadInOnePieceAndOneNotice) {
    FakeSystem sys;
    std::string ini = Ansi("[Точки]\r\n");
    for (int i = 0; i < 5000; ++i) ini += "p" + std::to_string(i % 2500) + "=" + std::to_string(i) + ",1\r\n";
    ini += Ansi("[Приоритеты]\r\n");
    for (int i = 0; i < 10000; ++i) ini += std::to_string(i) + "=1|n|2|3\r\n";
    TMainFrm frm(sys.Env());
    WriteFile(sys.IniPath(), ini);
    int notices = 0;
    frm.GridPrior.OnChange = [&] { ++notices; };
    frm.GridPrior.OnCellChange = [&](int, int) { ++notices; };
    frm.btnCancelClick(nullptr);
    EXPECT_EQ(frm.GridPrior.RowCount(), 10001);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(frm.Grid.RowCount(), 5001);
    EXPECT_EQ(frm.Grid.Cells(1, 2501), "0");  // the second line of "p0" shows the first one's numbers
}

// A settings file as the Windows program saves it: Windows-1251, CR LF. It loads as it reads,
// and saving it unchanged changes no byte.
TEST(Settings, WindowsFileLoadsAndSavesByteForByte) {
    FakeSystem sys;
    const std::string original = ReadFile(std::string(TARNWICK_TEST_DATA) + "/settings/windows.ini");
    ASSERT_FALSE(original.empty());
    WriteFile(sys.IniPath(), original);
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.cbProf.ItemIndex(), 1);
    EXPECT_EQ(frm.cbInterfaces.ItemIndex(), 0);
    EXPECT_EQ(frm.FScrollClicks, 6);
    EXPECT_EQ(frm.GetPoint(Ansi("СборКамень")), (TPoint{493, 227}));
    EXPECT_EQ(frm.FPoints.Count(), 12);
    EXPECT_EQ(Row(frm.GridPrior, 2), Ansi({"1", "1002", "Лопух", "-7", "45"}));
    EXPECT_EQ(Row(frm.GridPrior, 3), Ansi({"2", "2001", "Медная руда", "10", "60"}));
    frm.btnSaveClick(nullptr);
    EXPECT_EQ(ReadFile(sys.IniPath()), original);
}

// A save that fails shows the file and, on a second line, the system's reason; it leaves the
// folder as it was.
TEST(Settings, FailedWriteIsShown) {
    struct Case {
        const char* name;
        std::string file;  // in the test's folder
        std::function<void(const std::string&)> make;
        const char* why;
    } cases[] = {
        {"missing folder", "missing-folder/s.ini", [](const std::string&) {}, "No such file or directory"},
        {"dangling link", "s.ini", [](const std::string& p) { ASSERT_EQ(::symlink("gone/s.ini", p.c_str()), 0); },
         "No such file or directory"},
        {"FIFO", "s.ini", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "Not a regular file"},
    };
    for (const Case& c : cases) {
        FakeSystem sys;
        const std::string path = sys.Dir.File(c.file);
        c.make(path);
        const auto entries = std::filesystem::directory_iterator(sys.Dir.Path);
        const std::set<std::filesystem::path> before(begin(entries), end(entries));
        TEnvironment env = sys.Env();
        env.Params = {path};
        TMainFrm frm(env);
        frm.btnSave.Click();
        EXPECT_EQ(sys.Dialogs.Messages, std::vector<std::string>{"Unable to write to " + path + "\r\n" + c.why})
            << c.name;
        const auto after = std::filesystem::directory_iterator(sys.Dir.Path);
        EXPECT_EQ(std::set<std::filesystem::path>(begin(after), end(after)), before) << c.name;
    }
}

// ";" lines are comments: a commented-out point is no point, so a section that holds only
// comments keeps the twelve defaults, and a save keeps the comments as they are.
TEST(Settings, CommentLinesAreNeitherPointsNorRows) {
    FakeSystem sys;
    WriteFile(sys.IniPath(), Ansi("[Точки]\r\n;Север=1,2\r\n  ;КнопкаОк=3,4\r\n[Приоритеты]\r\n;101=1|a|5|60\r\n"));
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.FPoints.Lines(), DefaultPoints());
    EXPECT_EQ(frm.GetPoint(Ansi("Север")), (TPoint{328, 219}));
    EXPECT_EQ(frm.GridPrior.RowCount(), 2);
    EXPECT_EQ(Row(frm.GridPrior, 1), std::vector<std::string>(5));
    frm.btnSaveClick(nullptr);
    const std::string saved = ReadFile(sys.IniPath());
    EXPECT_EQ(saved.rfind(Ansi("[Точки]\r\n;Север=1,2\r\n  ;КнопкаОк=3,4\r\n") + DefaultPoints()[0] + "\r\n", 0), 0u)
        << saved;
    EXPECT_NE(saved.find(Ansi("[Приоритеты]\r\n;101=1|a|5|60\r\n")), std::string::npos) << saved;
    frm.btnCancelClick(nullptr);
    EXPECT_EQ(frm.FPoints.Lines(), DefaultPoints());
}

// A settings file that is there but cannot be read (here a folder of its name) loads as
// defaults, and "Записать" does not replace it and says why.
TEST(Settings, AFileThatCannotBeReadIsNotReplaced) {
    FakeSystem sys;
    ASSERT_EQ(::mkdir(sys.IniPath().c_str(), 0755), 0);
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.FPoints.Lines(), DefaultPoints());
    EXPECT_EQ(frm.FScrollClicks, 4);
    EXPECT_TRUE(sys.Dialogs.Messages.empty());
    frm.btnSave.Click();
    EXPECT_EQ(sys.Dialogs.Messages,
              std::vector<std::string>{"Unable to write to " + sys.IniPath() + "\r\nIs a directory"});
    struct stat st {};
    ASSERT_EQ(::stat(sys.IniPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A file over the size bound is not read; the user is told why: in the log that is open (the
// file's own logging switch is not read, so only a log from an earlier load can take the line)
// and in the message box of "Записать", which leaves the file as it is.
TEST(Settings, AnOversizedFileIsExplained) {
    const std::string big = Ansi("[Главное]\r\nВестиЛогФайл=1\r\nКолНажатВертСкрола=9\r\n") +
                            std::string(TIniFile::kMaxIniSize, ';');
    {
        FakeSystem sys;
        WriteFile(sys.IniPath(), big);
        TMainFrm frm(sys.Env());
        EXPECT_FALSE(Exists(sys.LogPath()));
        EXPECT_EQ(frm.FScrollClicks, 4);
        EXPECT_TRUE(sys.Dialogs.Messages.empty());
        frm.btnSave.Click();
        EXPECT_EQ(sys.Dialogs.Messages, std::vector<std::string>{"Unable to write to " + sys.IniPath() + "\r\n" +
                                                                  Ansi(kTextIniTooLarge)});
        EXPECT_EQ(ReadFile(sys.IniPath()), big);
    }
    FakeSystem sys;
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
    TMainFrm frm(sys.Env());
    const std::string log = ReadFile(sys.LogPath());
    WriteFile(sys.IniPath(), big);
    sys.Clock.Now += 5;
    frm.btnCancel.Click();
    EXPECT_EQ(ReadFile(sys.LogPath()), log + FormatLogLine(sys.Clock.Now, Ansi(kTextIniTooLarge)));
    EXPECT_FALSE(frm.FLogEnabled);
    EXPECT_EQ(frm.FScrollClicks, 4);
    EXPECT_TRUE(sys.Dialogs.Messages.empty());
}

// A file that a load could not read gave the window defaults, not the user's settings: it is
// not written over while those are shown, even once it reads again, whether the failed load was
// the one at start-up or an "Отмена". The save shows the message of the unread file; a load that
// reads the mended file lifts the refusal.
TEST(Settings, AFileNotReadByTheLastLoadIsNotWrittenOnceItReads) {
    const std::string big = Ansi("[Главное]\r\nКолНажатВертСкрола=9\r\n") + std::string(TIniFile::kMaxIniSize, ';');
    const std::string mended = Ansi("[Главное]\r\nПрофессия=Рыбак\r\nКолНажатВертСкрола=9\r\n[Точки]\r\nСевер=1,2\r\n");
    struct Case {
        const char* name;
        bool atStartUp;
        std::function<void(const std::string&)> spoil;
        std::string why;  // the line that follows "Unable to write to <file>"
    } cases[] = {
        {"folder at start-up", true, [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, ""},
        {"folder at Отмена", false, [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, ""},
        {"over 256 KiB at start-up", true, [&](const std::string& p) { WriteFile(p, big); },
         "\r\n" + Ansi(kTextIniTooLarge)},
        {"over 256 KiB at Отмена", false, [&](const std::string& p) { WriteFile(p, big); },
         "\r\n" + Ansi(kTextIniTooLarge)},
    };
    for (const Case& c : cases) {
        FakeSystem sys;
        if (!c.atStartUp) WriteFile(sys.IniPath(), Ansi("[Точки]\r\nЮг=5,6\r\n"));
        else c.spoil(sys.IniPath());
        TMainFrm frm(sys.Env());
        if (!c.atStartUp) {
            std::remove(sys.IniPath().c_str());
            c.spoil(sys.IniPath());
            frm.btnCancel.Click();
        }
        // The user mends the file by hand while the window still shows what the failed load left.
        std::filesystem::remove_all(sys.IniPath());
        WriteFile(sys.IniPath(), mended);
        frm.btnSave.Click();
        EXPECT_EQ(sys.Dialogs.Messages, std::vector<std::string>{"Unable to write to " + sys.IniPath() + c.why})
            << c.name;
        EXPECT_EQ(ReadFile(sys.IniPath()), mended) << c.name;

        frm.btnCancel.Click();
        EXPECT_EQ(frm.FScrollClicks, 9) << c.name;
        frm.btnSave.Click();
        EXPECT_EQ(sys.Dialogs.Messages.size(), 1u) << c.name;
        const std::string saved = ReadFile(sys.IniPath());
        EXPECT_NE(saved.find(Ansi("Интерфейс=")), std::string::npos) << c.name;
        EXPECT_NE(saved.find(Ansi("Север=1,2\r\n")), std::string::npos) << c.name;
    }
}

// Names and cells of the two tables that the file would not give back as they were typed are
// refused at the save with a message that names the row; nothing is written then.
TEST(Settings, NamesTheFileCannotGiveBackAreRefused) {
    const std::string keyRule = Ansi(" нельзя записать в файл настроек. ");
    const std::string nameRule =
        Ansi("Имя не может начинаться с «[», «;» или пробела, кончаться пробелом, содержать «=» или управляющие символы.");
    const std::string codeRule =
        Ansi("Код не может начинаться с «[», «;» или пробела, кончаться пробелом, содержать «=» или управляющие символы.");
    const std::string fieldRule = Ansi("Ячейка не может содержать «|» или перенос строки.");
    const std::string pointRule = Ansi("Ячейка не может содержать перенос строки.");
    struct Case {
        bool points;  // the points grid, else the priorities grid
        int col, row;
        std::string text;
        std::string why;
    } cases[] = {
        {true, 0, 13, Ansi(";Тест"), Ansi("Координаты, строка 13: имя «;Тест»") + keyRule + nameRule},
        {true, 0, 2, "a=b", Ansi("Координаты, строка 2: имя «a=b»") + keyRule + nameRule},
        {true, 0, 3, Ansi("[Лес]"), Ansi("Координаты, строка 3: имя «[Лес]»") + keyRule + nameRule},
        {true, 0, 4, Ansi(" Юг"), Ansi("Координаты, строка 4: имя « Юг»") + keyRule + nameRule},
        {true, 0, 5, "a\tb", Ansi("Координаты, строка 5: имя «a\tb»") + keyRule + nameRule},
        {true, 1, 6, "1\r\n[x]", Ansi("Координаты, строка 6, столбец «X»: «1\r\n[x]»") + keyRule + pointRule},
        {true, 2, 7, "2\n", Ansi("Координаты, строка 7, столбец «Y»: «2\n»") + keyRule + pointRule},
        {false, 1, 1, Ansi("[Лес]"), Ansi("Приоритеты, строка 1: код «[Лес]»") + keyRule + codeRule},
        {false, 1, 2, ";7", Ansi("Приоритеты, строка 2: код «;7»") + keyRule + codeRule},
        {false, 1, 1, "7=8", Ansi("Приоритеты, строка 1: код «7=8»") + keyRule + codeRule},
        {false, 1, 2, "7 ", Ansi("Приоритеты, строка 2: код «7 »") + keyRule + codeRule},
        {false, 0, 1, "1|", Ansi("Приоритеты, строка 1, столбец «Профа»: «1|»") + keyRule + fieldRule},
        {false, 2, 2, "a|b", Ansi("Приоритеты, строка 2, столбец «Наимен»: «a|b»") + keyRule + fieldRule},
        {false, 3, 1, "5\r", Ansi("Приоритеты, строка 1, столбец «Приор»: «5\r»") + keyRule + fieldRule},
        {false, 4, 2, "60|1", Ansi("Приоритеты, строка 2, столбец «Врем,с»: «60|1»") + keyRule + fieldRule},
    };
    for (const Case& c : cases) {
        FakeSystem sys;
        TMainFrm frm(sys.Env());
        frm.Grid.SetRowCount(14);
        frm.Grid.SetCells(0, 13, Ansi("Тест"));
        frm.SetPriorityRow("1", "101", Ansi("Трава"), "5", "60");
        frm.SetPriorityRow("1", "102", Ansi("Камень"), "5", "60");
        frm.btnSaveClick(nullptr);
        const std::string saved = ReadFile(sys.IniPath());
        TStringGrid& grid = c.points ? frm.Grid : frm.GridPrior;
        grid.EditText(c.col, c.row, c.text);
        frm.btnSave.Click();
        EXPECT_EQ(sys.Dialogs.Messages, std::vector<std::string>{"Unable to write to " + sys.IniPath() + "\r\n" + c.why})
            << c.why;
        EXPECT_EQ(ReadFile(sys.IniPath()), saved) << c.why;
    }
}

// What the rule lets through comes back as it was typed: names with blanks, brackets, quotes
// and ";" inside, and fields with anything but "|" and line breaks.
TEST(Settings, NamesTheFileGivesBackAreSaved) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    frm.Grid.SetRowCount(14);
    frm.Grid.SetCells(0, 13, Ansi("\"Лес\" [2]; север"));
    frm.Grid.EditText(1, 13, "1\t");
    frm.Grid.EditText(2, 13, "=2");
    frm.SetPriorityRow("1", Ansi("Лес]"), Ansi("Мох;\t\"серый\" = 5"), "[-7]", "6 0");
    frm.btnSave.Click();
    EXPECT_TRUE(sys.Dialogs.Messages.empty());
    const std::vector<std::string> points = frm.FPoints.Lines();
    const std::vector<std::string> row = Row(frm.GridPrior, 1);
    TMainFrm again(sys.Env());
    EXPECT_EQ(again.FPoints.Lines(), points);
    EXPECT_EQ(Row(again.GridPrior, 1), row);
}

// The file trims a value and drops quotes around the whole of it. A priority row's value runs
// from its first cell to its last, a point's from its X cell to its Y cell: one whose ends a
// load would change is refused, nothing written; blanks and quotes elsewhere come back as typed.
TEST(Settings, CellsAtTheEndsOfAValueTheFileWouldChangeAreRefused) {
    const std::string notKept = Ansi(" нельзя записать в файл настроек. ");
    const std::string startRule = Ansi("Эта ячейка не может начинаться с пробела или управляющего символа.");
    const std::string endRule = Ansi("Эта ячейка не может кончаться пробелом или управляющим символом.");
    const std::string quoteRule = Ansi("Первая из них не может начинаться той же кавычкой, которой кончается вторая.");
    const std::string prior = Ansi("Приоритеты, строка 1, ");
    const std::string point = Ansi("Координаты, строка 1, ");
    struct Case {
        bool points;                     // row 1 of the points grid, else of the priorities grid
        std::vector<std::string> cells;  // X and Y, or the five cells of a priority row
        std::string why;                 // empty: saved
    } cases[] = {
        {false, {" 1", "101", "herb", "5", "45"}, prior + Ansi("столбец «Профа»: « 1»") + notKept + startRule},
        {false, {"\t1", "101", "herb", "5", "45"}, prior + Ansi("столбец «Профа»: «\t1»") + notKept + startRule},
        {false, {"1", "101", "herb", "5", "45 "}, prior + Ansi("столбец «Врем,с»: «45 »") + notKept + endRule},
        {false, {"1", "101", "herb", "5", "45\x01"}, prior + Ansi("столбец «Врем,с»: «45\x01»") + notKept + endRule},
        {false, {"\"1", "101", "herb", "5", "45\""},
         prior + Ansi("столбцы «Профа» и «Врем,с»: «\"1» и «45\"»") + notKept + quoteRule},
        {false, {"'", "101", "", "", "'"}, prior + Ansi("столбцы «Профа» и «Врем,с»: «'» и «'»") + notKept + quoteRule},
        // Not at an end of the whole value, or not trimmed.
        {false, {"1 ", "101", " herb ", " 5 ", " 45"}, ""},
        {false, {"\"1\"", "101", "'herb'", "5", "45"}, ""},
        {false, {"\"1", "101", "herb", "5", "45'"}, ""},
        {false, {"\"", "101", "herb", "5", ""}, ""},
        {false, {"", "101", "herb", "5", "\""}, ""},
        {false, {"\xA0" "1", "101", "herb", "5", "45\xA0"}, ""},
        {true, {" 5", "6"}, point + Ansi("столбец «X»: « 5»") + notKept + startRule},
        {true, {"5", "6\t"}, point + Ansi("столбец «Y»: «6\t»") + notKept + endRule},
        {true, {"'5", "6'"}, point + Ansi("столбцы «X» и «Y»: «'5» и «6'»") + notKept + quoteRule},
        {true, {"5 ", " 6"}, ""},
        {true, {"\"5", "6"}, ""},
        {true, {"", "\"6\""}, ""},
    };
    for (const Case& c : cases) {
        const std::string label = c.cells.front() + "," + c.cells.back();
        FakeSystem sys;
        TMainFrm frm(sys.Env());
        frm.SetPriorityRow("1", "101", "herb", "5", "45");
        frm.btnSaveClick(nullptr);
        const std::string saved = ReadFile(sys.IniPath());
        if (c.points) {
            frm.Grid.EditText(1, 1, c.cells[0]);
            frm.Grid.EditText(2, 1, c.cells[1]);
        } else {
            for (int col = 0; col < 5; ++col) frm.GridPrior.EditText(col, 1, c.cells[col]);
        }
        frm.btnSave.Click();
        if (c.why.empty()) {
            EXPECT_TRUE(sys.Dialogs.Messages.empty()) << label;
            TMainFrm again(sys.Env());
            if (c.points) EXPECT_EQ(again.FPoints[0], Ansi("Север=") + c.cells[0] + "," + c.cells[1]) << label;
            else EXPECT_EQ(Row(again.GridPrior, 1), c.cells) << label;
        } else {
            EXPECT_EQ(sys.Dialogs.Messages,
                      std::vector<std::string>{"Unable to write to " + sys.IniPath() + "\r\n" + c.why})
                << label;
            EXPECT_EQ(ReadFile(sys.IniPath()), saved) << label;
        }
    }
}

// What "Записать" writes, the next load reads: a save that would make a file over the bound
// writes nothing and says why.
TEST(Settings, ASaveTheLoaderWouldRefuseWritesNothing) {
    FakeSystem sys;
    TMainFrm frm(sys.Env());
    frm.btnSaveClick(nullptr);
    const std::string saved = ReadFile(sys.IniPath());
    {
        TStringGrid::TUpdate batch(frm.GridPrior);
        frm.GridPrior.SetRowCount(3001);
        for (int r = 1; r <= 3000; ++r) {
            frm.GridPrior.SetCells(1, r, std::to_string(1000 + r));
            frm.GridPrior.SetCells(2, r, std::string(100, 'n'));
        }
    }
    frm.btnSave.Click();
    EXPECT_EQ(sys.Dialogs.Messages,
              std::vector<std::string>{"Unable to write to " + sys.IniPath() + "\r\n" + Ansi(kTextIniWouldBeTooLarge)});
    EXPECT_EQ(ReadFile(sys.IniPath()), saved);
}

// ---- log file -----------------------------------------------------------------------

TEST(Log, LineFormat) {
    struct Case {
        int64_t ms;
        const char* msg;
        const char* line;
    } cases[] = {
        {1267798029042, "Начало работы", "05.03.2010 14:07:09 042 Начало работы\r\n"},
        {0, "", "01.01.1970 00:00:00 000 \r\n"},
        {951782400999, "a\r\nb", "29.02.2000 00:00:00 999 a\r\nb\r\n"},
        {4102444799001, " x ", "31.12.2099 23:59:59 001  x \r\n"},
        {-1, "", "31.12.1969 23:59:59 999 \r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatLogLine(c.ms, Ansi(c.msg)), Ansi(c.line));
}

TEST(Log, OpenedAtEachLoadWithLoggingOn) {
    FakeSystem sys;
    WriteFile(sys.LogPath(), "old lines\r\n");
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=5\r\n"));
    TMainFrm frm(sys.Env());
    std::string opening = FormatLogLine(sys.Clock.Now, Ansi("Чтение файла настроек ") + sys.IniPath());
    std::string closing = FormatLogLine(sys.Clock.Now, Ansi("Чтение файла настроек ") + sys.IniPath() + Ansi(" закончено"));
    EXPECT_EQ(ReadFile(sys.LogPath()), opening + closing);

    sys.Clock.Now += 1;
    frm.WriteLog(Ansi("Начало работы"));
    frm.WriteLog(Ansi("Начало работы"));
    EXPECT_EQ(ReadFile(sys.LogPath()), opening + closing + FormatLogLine(sys.Clock.Now, Ansi("Начало работы")) +
                                           FormatLogLine(sys.Clock.Now, Ansi("Начало работы")));

    // "Отмена" empties the log and starts it again.
    frm.btnCancel.Click();
    EXPECT_EQ(ReadFile(sys.LogPath()), FormatLogLine(sys.Clock.Now, Ansi("Чтение файла настроек ") + sys.IniPath()) +
                                           FormatLogLine(sys.Clock.Now, Ansi("Чтение файла настроек ") +
                                                                            sys.IniPath() + Ansi(" закончено")));
    // Switched off: the file keeps what it holds and no line is added.
    std::string before = ReadFile(sys.LogPath());
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=0\r\n"));
    frm.btnCancel.Click();
    frm.WriteLog("x");
    EXPECT_EQ(ReadFile(sys.LogPath()), before);
    EXPECT_NE(frm.FLogStream, nullptr);  // open and idle
    EXPECT_TRUE(sys.Dialogs.Messages.empty());
}

// Logging off (the key absent, 0 or no integer) neither makes nor touches a log; switched on
// in the file while the program runs, it starts at the next reload.
TEST(Log, OffLeavesAnEarlierLogAloneAndOnStartsAtTheNextReload) {
    for (const char* value : {"", "ВестиЛогФайл=0\r\n", "ВестиЛогФайл=вкл\r\n"}) {
        FakeSystem sys;
        WriteFile(sys.LogPath(), "earlier run\r\n");
        WriteFile(sys.IniPath(), Ansi("[Главное]\r\n") + Ansi(value));
        TMainFrm frm(sys.Env());
        frm.WriteLog("x");
        EXPECT_EQ(ReadFile(sys.LogPath()), "earlier run\r\n") << value;
        EXPECT_EQ(frm.FLogStream, nullptr);

        WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=-1\r\n"));
        frm.btnCancel.Click();
        const std::string opening = Ansi("Чтение файла настроек ") + sys.IniPath();
        EXPECT_EQ(ReadFile(sys.LogPath()), FormatLogLine(sys.Clock.Now, opening) +
                                               FormatLogLine(sys.Clock.Now, opening + Ansi(" закончено")))
            << value;
        EXPECT_TRUE(sys.Dialogs.Messages.empty());
    }
}

TEST(Log, StaysNextToTheProgramForAnotherSettingsFile) {
    FakeSystem sys;
    WriteFile(sys.Dir.File("other.ini"), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
    sys.Params = {"other.ini"};
    TMainFrm frm(sys.Env());
    EXPECT_NE(ReadFile(sys.LogPath()).find("other.ini"), std::string::npos);
    EXPECT_FALSE(Exists(sys.Dir.File("other.log")));
}

TEST(Log, FileNamesAppearAsTextOfTheProgram) {
    FakeSystem sys;
    const std::string utf8Name = "настройки.ini";  // the file system's names are UTF-8
    WriteFile(sys.Dir.File(utf8Name), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
    sys.Params = {utf8Name};
    TMainFrm frm(sys.Env());
    EXPECT_EQ(frm.FIniFileName, sys.Dir.File(utf8Name));
    EXPECT_NE(ReadFile(sys.LogPath()).find(Ansi("/настройки.ini закончено\r\n")), std::string::npos);
}

TEST(Log, ASecondCopyFailsAtStartUp) {
    FakeSystem sys;
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
    TMainFrm first(sys.Env());
    std::string log = ReadFile(sys.LogPath());
    try {
        TMainFrm second(sys.Env());
        FAIL() << "second copy started";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + sys.LogPath() + "\". ", 0), 0u) << e.what();
    }
    EXPECT_EQ(ReadFile(sys.LogPath()), log);  // the first copy's log is untouched
    EXPECT_EQ(MainFrm, nullptr);
}

// The log is opened without following a link at its place and without waiting on or emptying
// anything but a plain file: start-up stops with the file error, and nothing is touched or
// removed, the thing at the log's place included.
TEST(Log, OnlyAPlainFileIsEmptied) {
    struct Case {
        const char* name;
        std::function<void(FakeSystem&)> make;
    } cases[] = {
        {"link to another file",
         [](FakeSystem& sys) {
             WriteFile(sys.Dir.File("other"), "precious");
             ASSERT_EQ(::symlink(sys.Dir.File("other").c_str(), sys.LogPath().c_str()), 0);
         }},
        {"FIFO", [](FakeSystem& sys) { ASSERT_EQ(::mkfifo(sys.LogPath().c_str(), 0644), 0); }},
        {"FIFO with a reader", [](FakeSystem& sys) { ASSERT_EQ(::mkfifo(sys.LogPath().c_str(), 0644), 0); }},
        {"folder", [](FakeSystem& sys) { ASSERT_EQ(::mkdir(sys.LogPath().c_str(), 0755), 0); }},
    };
    for (const Case& c : cases) {
        FakeSystem sys;
        WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
        c.make(sys);
        struct stat made {};
        ASSERT_EQ(::lstat(sys.LogPath().c_str(), &made), 0);
        int reader = -1;
        if (std::string(c.name) == "FIFO with a reader") reader = ::open(sys.LogPath().c_str(), O_RDONLY | O_NONBLOCK);
        const int code = InChild([&] {
            try {
                TMainFrm frm(sys.Env());
                return 1;
            } catch (const Exception& e) {
                return std::string(e.what()).rfind("Cannot create file \"" + sys.LogPath() + "\". ", 0) == 0 ? 0 : 2;
            }
        });
        EXPECT_EQ(code, 0) << c.name;
        if (reader >= 0) {
            char buf[16];
            EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "a line went into the FIFO";
            ::close(reader);
        }
        if (Exists(sys.Dir.File("other"))) {
            EXPECT_EQ(ReadFile(sys.Dir.File("other")), "precious");
        }
        struct stat after {};
        EXPECT_EQ(::lstat(sys.LogPath().c_str(), &after), 0) << c.name << " was removed";
        EXPECT_EQ(after.st_ino, made.st_ino) << c.name << " was replaced";
    }
}

// The log holds the headers of captured replies, other services' cookies among them: whatever
// the umask, it is made readable by its owner only, and a log that others could read gives way
// to a new one of its owner's when a load opens it.
TEST(Log, OnlyItsOwnerMayReadIt) {
    struct Case {
        const char* name;
        int existing;  // the mode of a log already there; -1: none
        bool atCancel;  // widened again while the program runs, then opened by "Отмена"
        mode_t after;
    } cases[] = {
        {"new", -1, false, 0600},
        {"left readable by all", 0644, false, 0600},
        {"writable by all", 0666, false, 0600},
        {"owner's bits kept", 0700, false, 0700},
        {"widened, then Отмена", 0600, true, 0600},
    };
    const mode_t umaskWas = ::umask(0);
    for (const Case& c : cases) {
        FakeSystem sys;
        WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
        if (c.existing >= 0) {
            WriteFile(sys.LogPath(), "earlier run\r\n");
            ASSERT_EQ(::chmod(sys.LogPath().c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        TMainFrm frm(sys.Env());
        if (c.atCancel) {
            ASSERT_EQ(::chmod(sys.LogPath().c_str(), 0644), 0);
            frm.btnCancel.Click();
        }
        struct stat st {};
        ASSERT_EQ(::stat(sys.LogPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
        EXPECT_TRUE(sys.Dialogs.Messages.empty()) << c.name;
    }
    ::umask(umaskWas);
}

// A log that others may reach is not reused: a reader who opened it while it was readable
// (an earlier version's 0644 log) would go on reading every new line through that descriptor,
// and a second name (a hard link to the user's own file) would have that file emptied and
// written. A new file of the owner's alone takes its place; the old one keeps its bytes. A log
// that is its owner's alone, with one name, is the same file emptied, so its owner's reader
// goes on reading it.
TEST(Log, ALogOthersMayReachIsReplacedAndTheOwnersAloneKept) {
    struct Case {
        const char* name;
        mode_t mode;      // of the file at the log's place before the start
        bool secondName;  // the log's place is a hard link to thesis.txt
        bool replaced;
    } cases[] = {
        {"readable by others (an earlier version's)", 0644, false, true},
        {"writable by the group only", 0620, false, true},
        {"a second name: the user's thesis.txt", 0600, true, true},
        {"a second name, readable by others", 0644, true, true},
        {"its owner's alone, one name", 0600, false, false},
    };
    // Whatever the umask, the new log is its owner's to read and write.
    const mode_t umaskWas = ::umask(0277);
    for (const Case& c : cases) {
        FakeSystem sys;
        WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
        const std::string thesis = sys.Dir.File("thesis.txt");
        const std::string oldBytes = c.secondName ? "chapter one\r\n" : "earlier run\r\n";
        const std::string oldName = c.secondName ? thesis : sys.LogPath();
        WriteFile(oldName, oldBytes);
        ASSERT_EQ(::chmod(oldName.c_str(), c.mode), 0);
        if (c.secondName) {
            ASSERT_EQ(::link(thesis.c_str(), sys.LogPath().c_str()), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(sys.LogPath().c_str(), &before), 0);
        const int reader = ::open(sys.LogPath().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);

        TMainFrm frm(sys.Env());
        frm.WriteLog(Ansi("Начало работы"));
        const std::string lines = ReadFile(sys.LogPath());
        EXPECT_NE(lines.find(Ansi("Начало работы")), std::string::npos) << c.name;

        std::string seen(4096, '\0');
        const ssize_t got = ::pread(reader, seen.data(), seen.size(), 0);
        ASSERT_GE(got, 0);
        seen.resize(static_cast<size_t>(got));
        ::close(reader);
        EXPECT_EQ(seen, c.replaced ? oldBytes : lines) << c.name;

        struct stat now {};
        ASSERT_EQ(::stat(sys.LogPath().c_str(), &now), 0);
        EXPECT_EQ(now.st_ino != before.st_ino, c.replaced) << c.name;
        EXPECT_EQ(now.st_mode & 07777, 0600u) << c.name;
        EXPECT_EQ(now.st_nlink, 1u) << c.name;
        if (c.secondName) {
            struct stat st {};
            ASSERT_EQ(::stat(thesis.c_str(), &st), 0);
            EXPECT_EQ(ReadFile(thesis), oldBytes) << c.name;
            EXPECT_EQ(st.st_nlink, 1u) << c.name;
            EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
        }
        EXPECT_TRUE(sys.Dialogs.Messages.empty()) << c.name;
    }
    ::umask(umaskWas);
}

// A copy that finds its log held by a running one stops before it looks at what it should do
// with the file: the running copy's log stays in place even when it has since become one that
// a start would replace.
TEST(Log, ALogHeldByARunningCopyIsNeverReplaced) {
    struct Case {
        const char* name;
        std::function<void(FakeSystem&)> meanwhile;
    } cases[] = {
        {"widened", [](FakeSystem& sys) { ASSERT_EQ(::chmod(sys.LogPath().c_str(), 0644), 0); }},
        {"given a second name",
         [](FakeSystem& sys) {
             ASSERT_EQ(::link(sys.LogPath().c_str(), sys.Dir.File("copy.log").c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        FakeSystem sys;
        WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
        TMainFrm first(sys.Env());
        c.meanwhile(sys);
        struct stat before {};
        ASSERT_EQ(::stat(sys.LogPath().c_str(), &before), 0);
        const std::string log = ReadFile(sys.LogPath());
        try {
            TMainFrm second(sys.Env());
            ADD_FAILURE() << c.name << ": second copy started";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create file \"" + sys.LogPath() + "\". The file is in use by another process.")
                << c.name;
        }
        struct stat now {};
        ASSERT_EQ(::stat(sys.LogPath().c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino) << c.name;
        first.WriteLog("x");
        EXPECT_EQ(ReadFile(sys.LogPath()), log + FormatLogLine(sys.Clock.Now, "x")) << c.name;
    }
}

// A log that would have to be replaced but cannot be is neither written to nor removed: the
// opening fails as for any log that cannot be made. Another user's log is not this one's to
// remove, even where the folder would let it; the user's own cannot go from a folder it may not
// write.
TEST(Log, ALogThatCannotBeNarrowedIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    struct Case {
        const char* name;
        uid_t owner;  // of the log; the program runs as nobody
        mode_t folder;
        int err;
    } cases[] = {
        {"another user's, in a folder all may write", 0, 0777, EPERM},
        {"its own, in a folder it may not write", kNobody, 0755, EACCES},
    };
    for (const Case& c : cases) {
        FakeSystem sys;
        WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
        WriteFile(sys.LogPath(), "earlier run\r\n");
        ASSERT_EQ(::chown(sys.LogPath().c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(sys.LogPath().c_str(), 0666), 0);
        ASSERT_EQ(::chmod(sys.Dir.Path.c_str(), c.folder), 0);
        struct stat before {};
        ASSERT_EQ(::stat(sys.LogPath().c_str(), &before), 0);
        const int code = InChild([&] {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 10;
            try {
                TMainFrm frm(sys.Env());
                return 1;
            } catch (const Exception& e) {
                return std::string(e.what()) ==
                               "Cannot create file \"" + sys.LogPath() + "\". " + std::strerror(c.err) ? 0 : 2;
            }
        });
        EXPECT_EQ(code, 0) << c.name;
        struct stat now {};
        ASSERT_EQ(::stat(sys.LogPath().c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(now.st_mode & 07777, 0666u) << c.name;
        EXPECT_EQ(ReadFile(sys.LogPath()), "earlier run\r\n") << c.name;
    }
}

// Past a file-size limit a log line is lost like any line that cannot be written: the program,
// which ignores the limit's signal from its start as its entry does here, goes on, shows
// nothing, and tries the next line.
TEST(Log, ALineOverTheFileSizeLimitIsLostAndTheNextOneTried) {
    FakeSystem sys;
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
    const int code = InChild([&] {
        IgnoreFileSizeSignal();
        TMainFrm frm(sys.Env());
        const std::string before = ReadFile(sys.LogPath());
        rlimit old {};
        if (getrlimit(RLIMIT_FSIZE, &old) != 0) return 10;
        const rlimit limit{before.size(), old.rlim_max};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        frm.btnStartStop.Click();
        if (!frm.FRunning || !sys.Dialogs.Messages.empty()) return 11;
        if (ReadFile(sys.LogPath()) != before) return 12;
        if (setrlimit(RLIMIT_FSIZE, &old) != 0) return 10;
        sys.Clock.Now += 1;
        frm.btnStartStop.Click();
        if (ReadFile(sys.LogPath()) != before + FormatLogLine(sys.Clock.Now, Ansi("Нажали на стоп"))) return 13;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(Log, FailedOpeningOnCancelIsShownAndEndsTheLoad) {
    FakeSystem sys;
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=1\r\n"));
    TMainFrm frm(sys.Env());
    // Another holder of the lock (a second copy) keeps the reopening from succeeding.
    WriteFile(sys.IniPath(), Ansi("[Главное]\r\nВестиЛогФайл=1\r\nКолНажатВертСкрола=9\r\n"));
    frm.FLogStream.reset();
    TFileStream other = TFileStream::CreateLocked(sys.LogPath());
    frm.btnCancel.Click();
    ASSERT_EQ(sys.Dialogs.Messages.size(), 1u);
    EXPECT_EQ(sys.Dialogs.Messages[0].rfind("Cannot create file", 0), 0u);
    EXPECT_EQ(frm.FLogStream, nullptr);
    EXPECT_TRUE(frm.FLogEnabled);
    EXPECT_EQ(frm.FScrollClicks, 4);  // the rest of the load did not run
}

}  // namespace
}  // namespace tarnwick::test
