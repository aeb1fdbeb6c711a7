// Start and Stop, the working priority list, the clicks and the map geometry of the window.

#include "run_fixture.h"

namespace tarnwick::test {
namespace {

// The fixture adds nothing; the name only groups the Start and Stop cases.
class StartStopTest : public RunFixture {};

// Start turns each grid row into "art=priority|time", in grid order. When the priority text passes
// TryStrToInt (" 5", "-7", "$1F"), both texts are kept as typed, even an unparsable time such as
// "x" or "". When it fails ("5 ", "abc", ""), the row gets 10|60 whatever its time was.
TEST_F(StartStopTest, TheWorkingListHoldsOneEntryPerRow) {
    struct Row {
        const char* art;
        const char* prior;
        const char* time;
        const char* entry;
    } rows[] = {
        {"11", "3", "30", "11=3|30"},    {"12", "-7", "40", "12=-7|40"}, {"13", " 5", "", "13= 5|"},
        {"14", "5 ", "30", "14=10|60"},  {"15", "abc", "30", "15=10|60"}, {"16", "", "30", "16=10|60"},
        {"", "", "", "=10|60"},          {"11", "1", "5", "11=1|5"},     {"17", "$1F", "x", "17=$1F|x"},
    };
    std::vector<std::vector<std::string>> grid;
    for (const Row& r : rows) grid.push_back({r.art, r.prior, r.time});
    SetPriorities(grid);
    Start();
    // A duplicate art still gets its own entry, so the count equals the number of rows.
    ASSERT_EQ(Frm->FPriorities.Count(), static_cast<int>(std::size(rows)));
    for (int i = 0; i < Frm->FPriorities.Count(); ++i) EXPECT_EQ(Frm->FPriorities[i], rows[i].entry);
    EXPECT_EQ(Frm->FPriorities.Values("11"), "3|30") << "the upper of two rows of a kind wins";
}

// A single all-blank row still yields one entry, with an empty art and the 10|60 defaults.
TEST_F(StartStopTest, TheFormsInitialGridGivesOneFallbackEntry) {
    Frm->GridPrior.SetRowCount(2);
    for (int c = 0; c < 5; ++c) Frm->GridPrior.SetCells(c, 1, "");
    Start();
    ASSERT_EQ(Frm->FPriorities.Count(), 1);
    EXPECT_EQ(Frm->FPriorities[0], "=10|60");
}

// Profession indices 0, 1 and 2 give codes "1", "2" and "4", and no selection (-1) gives an empty
// code. Each round runs Start and then Stop on the same window.
TEST_F(StartStopTest, StartAndStopSwitchTheWindowAndTheTimers) {
    struct Prof {
        int index;
        const char* code;
    } profs[] = {{0, "1"}, {1, "2"}, {2, "4"}, {-1, ""}};
    for (const Prof& p : profs) {
        Frm->cbProf.SetItemIndex(p.index);
        const int starts = Frm->TimerMain.Starts();
        Frm->btnStartStop.Click();
        EXPECT_TRUE(Frm->FRunning);
        EXPECT_EQ(Frm->FProfCode, p.code);
        EXPECT_EQ(U(Frm->btnStartStop.Caption()), "Стоп");
        EXPECT_TRUE(Frm->TimerMain.Enabled());
        EXPECT_EQ(Frm->TimerMain.Interval(), 1000);
        EXPECT_EQ(Frm->TimerMain.Starts(), starts + 1);
        // While running, every editing control is disabled; only the Start/Stop button stays
        // usable.
        for (TControl* c : std::initializer_list<TControl*>{&Frm->Grid, &Frm->cbProf, &Frm->cbInterfaces, &Frm->btnSave,
                                                            &Frm->btnCancel, &Frm->GridPrior, &Frm->btnAddRow,
                                                            &Frm->btnDelRow})
            EXPECT_FALSE(c->Enabled()) << c->Name;
        EXPECT_TRUE(Frm->btnStartStop.Enabled());
        EXPECT_EQ(LogLines(), std::vector<std::string>{"Начало работы"});

        // Gathering state and the TimerSrez timer are set by hand so the test can see what Stop
        // clears and what it keeps.
        Frm->FGathering = true;
        Frm->FCurPriority = 4;
        Frm->TimerSrez.SetEnabled(true);
        Frm->btnStartStop.Click();
        EXPECT_FALSE(Frm->FRunning);
        EXPECT_FALSE(Frm->FGathering);
        EXPECT_EQ(Frm->FCurPriority, 4) << "Stop leaves the priority of the last gathering";
        EXPECT_FALSE(Frm->TimerMain.Enabled());
        EXPECT_FALSE(Frm->TimerSrez.Enabled());
        EXPECT_EQ(U(Frm->btnStartStop.Caption()), "Старт");
        EXPECT_TRUE(Frm->GridPrior.Enabled());
        EXPECT_EQ(Frm->FProfCode, p.code) << "kept until the next Start";
        EXPECT_EQ(LogLines(), std::vector<std::string>{"Нажали на стоп"});
        EXPECT_TRUE(Story().empty()) << "Stop clicks nothing, not even OK";
    }
}

// StopBot on a stopped window writes nothing to the trace: no log line, no click, no pause.
TEST_F(StartStopTest, AStopWhileStoppedDoesNothing) {
    Frm->StopBot();
    EXPECT_FALSE(Frm->FRunning);
    EXPECT_TRUE(TakeTrace().empty());
    EXPECT_EQ(U(Frm->btnStartStop.Caption()), "Старт");
}

// Each failed Start shows the box first and then writes the log line, and leaves the window
// stopped and editable.
TEST_F(StartStopTest, HiddenModeWithoutAGameWindowDoesNotStart) {
    Frm->FHideClickMode = true;
    Frm->FTargetWinClass = "Game";
    for (int attempt = 0; attempt < 2; ++attempt) {
        Frm->btnStartStop.Click();
        EXPECT_FALSE(Frm->FRunning);
        EXPECT_EQ(U(Frm->btnStartStop.Caption()), "Старт");
        EXPECT_TRUE(Frm->GridPrior.Enabled());
        EXPECT_FALSE(Frm->TimerMain.Enabled());
        EXPECT_EQ(Story(), (std::vector<std::string>{
                               "Message Не удалось обнаружить окно игры. Проверьте настройки или установите HideClickMode=0.",
                               "Log Не удалось обнаружить окно игры"}));
    }
    // Two attempts make two FindWindow calls, one per Start.
    EXPECT_EQ(std::count_if(Desktop.Calls.begin(), Desktop.Calls.end(),
                            [](const std::string& c) { return c.rfind("FindWindow", 0) == 0; }),
              2)
        << "a new search at each Start while no window is known";
}

// A nonzero FTargetWnd skips the search entirely, and the handle is kept as it was.
TEST_F(StartStopTest, AWindowFoundEarlierIsUsedWithoutANewSearch) {
    Frm->FHideClickMode = true;
    Frm->FTargetWnd = 4242;
    Start();
    EXPECT_EQ(std::count_if(Desktop.Calls.begin(), Desktop.Calls.end(),
                            [](const std::string& c) { return c.rfind("FindWindow", 0) == 0; }),
              0);
    EXPECT_EQ(Frm->FTargetWnd, 4242u);
}

// After Stop and Start the list holds exactly the grid's two rows in grid order. The hand-added
// "99=10" entry is replaced by the "99=10|60" built from the grid row set for that art.
TEST_F(StartStopTest, StopAndStartRebuildTheListWithTheKindsTheRunAdded) {
    SetPriorities({{"11", "3", "30"}});
    Start();
    Frm->FPriorities.Add("99=10");
    Frm->SetPriorityRow("1", "99", "new", "10", "60");
    Frm->btnStartStop.Click();
    Frm->btnStartStop.Click();
    ASSERT_EQ(Frm->FPriorities.Count(), 2);
    EXPECT_EQ(Frm->FPriorities[0], "11=3|30");
    EXPECT_EQ(Frm->FPriorities[1], "99=10|60");
}

class ClickTest : public RunFixture {};

// A real click is a cursor move, a press, a 100 ms pause, a release and another 100 ms pause.
TEST_F(ClickTest, ARealClickMovesThePointerAndHoldsTheButton) {
    Frm->ClickAt(700, 400);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"SetCursorPos 700,400", "LeftDown", "Sleep 100", "LeftUp",
                                                      "Sleep 100"}));
    EXPECT_EQ(Desktop.Cursor, (TPoint{700, 400})) << "the pointer stays where the click put it";
}

// A hidden click posts a press and a release to FTargetWnd, then makes one 50 ms pause. Each post
// carries the client point (the screen point less ClientOffset, so 700-100=600 and 400-50=350) and
// the screen point. A point left of the client area gives 99-100=-1, passed on unchanged.
TEST_F(ClickTest, AHiddenClickGoesToTheTargetWindowAtItsOwnCoordinates) {
    Frm->FHideClickMode = true;
    Frm->FTargetWnd = 77;
    Desktop.ClientOffset = {100, 50};
    Desktop.Cursor = {5, 5};
    Frm->ClickAt(700, 400);
    Frm->ClickAt(99, 400);  // left of the client area: a negative x
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"PostDown 77 600,350 700,400", "PostUp 77 600,350 700,400",
                                                      "Sleep 50", "PostDown 77 -1,350 99,400",
                                                      "PostUp 77 -1,350 99,400", "Sleep 50"}));
    EXPECT_EQ(Desktop.Cursor, (TPoint{5, 5})) << "the pointer never moves";
}

// With the handle cleared during a run, the click sounds a beep, pauses 2 s, flashes the window,
// stops the bot (its log line) and shows the box. No real click is made in its place.
TEST_F(ClickTest, AHiddenClickWithoutAWindowStopsTheBot) {
    Frm->FHideClickMode = true;
    Frm->FTargetWnd = 77;
    Start();
    Frm->FTargetWnd = 0;
    const std::vector<std::string> stop = {
        "Beep", "Sleep 2000", "Flash", "Log Нажали на стоп",
        "Message Не удалось обнаружить окно игры. Проверьте настройки или установите HideClickMode=0."};
    Frm->ClickAt(700, 400);
    EXPECT_EQ(Story(), stop);
    EXPECT_FALSE(Frm->FRunning);
    // Again, now stopped: the same sound, pause, flash and box, but no Stop and no start.
    Frm->ClickAt(700, 400);
    EXPECT_EQ(Story(), (std::vector<std::string>{stop[0], stop[1], stop[2], stop[4]}));
    EXPECT_FALSE(Frm->FRunning);
    EXPECT_EQ(std::count(Desktop.Calls.begin(), Desktop.Calls.end(), "LeftDown"), 0);
}

// MapToScreen adds the "ВерхЛево" point from FPoints; the default gives (100,50) -> (360,245), a
// top-left of (260,195). With the point at (400,195), (100,50) lands at (500,245), inside the dead
// zone, while (161,50) lands at (561,245), just outside it.
TEST_F(ClickTest, MapPointsFollowTheTopLeftButTheDeadZoneStays) {
    EXPECT_EQ(Frm->MapToScreen(100, 50), (TPoint{360, 245}));
    EXPECT_FALSE(Frm->IsReachable(300, 95));
    EXPECT_TRUE(Frm->IsReachable(301, 95));
    EXPECT_TRUE(Frm->IsReachable(300, 96));
    EXPECT_FALSE(Frm->IsReachable(1050, 50));
    SetPoint("ВерхЛево", 400, 195);
    EXPECT_EQ(Frm->MapToScreen(100, 50), (TPoint{500, 245}));
    EXPECT_FALSE(Frm->IsReachable(100, 50));
    EXPECT_TRUE(Frm->IsReachable(161, 50));
    // Without the point every resource lies at its page-local point less one.
    for (int i = 0; i < Frm->FPoints.Count(); ++i)
        if (Frm->FPoints[i].rfind(A("ВерхЛево="), 0) == 0) Frm->FPoints.Delete(i);
    EXPECT_EQ(Frm->MapToScreen(900, 20), (TPoint{149, 19}));
    // Coordinates from the network cannot overflow the sums.
    EXPECT_NO_FATAL_FAILURE(Frm->IsReachable(2147483647, -2147483647 - 1));
}

// Five page switches give five log lines but only four clicks.
TEST_F(ClickTest, PagesAndTheGatherButtonOfTheProfession) {
    for (int page = 0; page <= 4; ++page) Frm->SwitchPage(page);
    EXPECT_EQ(Story(), (std::vector<std::string>{"Log Переключаем страницу", "Click 328,219", "Log Переключаем страницу",
                                                 "Click 356,248", "Log Переключаем страницу", "Click 332,273",
                                                 "Log Переключаем страницу", "Click 304,248",
                                                 "Log Переключаем страницу"}));
    SetPoint("СборКамень", 10, 20);
    SetPoint("СборРыба", 30, 40);
    // Profession 0 clicks a fixed gather button at (492,226), and professions 1 and 2 use the
    // points set just above. With no profession the resource is still clicked and the gather log
    // line still written, but no button is clicked.
    for (int prof : {0, 1, 2, -1}) {
        Frm->cbProf.SetItemIndex(prof);
        Frm->ClickResource(700, 400);
    }
    const std::vector<std::string> story = Story();
    EXPECT_EQ(story, (std::vector<std::string>{
                         "Click 700,400", "Log Кликнули на ресурс", "Click 492,226", "Log Кликнули на кнопку добычи",
                         "Click 700,400", "Log Кликнули на ресурс", "Click 10,20", "Log Кликнули на кнопку добычи",
                         "Click 700,400", "Log Кликнули на ресурс", "Click 30,40", "Log Кликнули на кнопку добычи",
                         "Click 700,400", "Log Кликнули на ресурс", "Log Кликнули на кнопку добычи"}));
    // OK is a click at (550,608).
    Frm->ClickOkButton();
    EXPECT_EQ(Story(), std::vector<std::string>{"Click 550,608"}) << "OK writes no log line of its own";
}

}  // namespace
}  // namespace tarnwick::test
