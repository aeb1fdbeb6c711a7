// One gathering from the list to the OK click, the scroll rule, the game's answers, and the
// handlers that run inside the loop's waits.

#include <algorithm>

#include "run_fixture.h"

namespace tarnwick::test {
namespace {

std::string R(const std::string& art, int x, int y) {
    return "<r artikul_id=\"" + art + "\" name=\"n" + art + "\" prof=\"1\" skill=\"5\" x=\"" + std::to_string(x) +
           "\" y=\"" + std::to_string(y) + "\" farming=\"0\"/>";
}

std::string List(const std::string& resources) { return "<hunt><farm>" + resources + "</farm></hunt>"; }

class GatheringTest : public RunFixture {
protected:
    // Priority 2, 30 seconds, for kind 11; the bot started.
    void Ready() {
        SetPriorities({{"11", "2", "30"}});
        Start();
    }
    // A fresh run whose first pass reads a list with kind 11 and then this answer.
    void PassWithAnswer(const std::string& answer) {
        Restart();
        Ready();
        Script(CaptureScript::Match, List(R("11", 400, 300)), "list");
        Script(CaptureScript::Match, answer, "answer");
        Pass();
    }
};

// Each capture watches the address part of the interface box: its text up to the first
// blank, also for a text typed by hand; a text without a blank gives no address.
TEST_F(GatheringTest, TheCaptureInterfaceIsTheBoxTextUpToItsFirstBlank) {
    const struct {
        const char* text;
        const char* address;
    } cases[] = {{"127.0.0.1 - [lo]", "127.0.0.1"}, {"10.0.0.9 typed by hand", "10.0.0.9"}, {"10.0.0.9", ""}};
    for (const auto& c : cases) {
        Records.clear();
        cbInterfacesText(c.text);
        Start();
        Script(CaptureScript::Match, List(""), "list capture");
        Pass();
        Frm->btnStartStop.Click();
        ASSERT_EQ(Records.size(), 1u) << c.text;
        EXPECT_EQ(Records[0].Addr, c.address) << c.text;
    }
}

TEST_F(GatheringTest, OneGatheringFromTheListToTheOkClick) {
    Ready();
    Script(CaptureScript::Match, List(R("11", 400, 740)), "list capture");
    Script(CaptureScript::Match, "<req status=\"1\"/>", "answer capture");
    const int starts = Frm->TimerMain.Starts();
    Pass();
    // The default view is 725 high, not a page: the resource lies below it, so the view
    // scrolls down and the resource is clicked at the page's bottom edge, 920 - (750 - 740).
    EXPECT_EQ(Story(), (std::vector<std::string>{
                           "Log Получаем данные", "Log list capture", "Log Данные получены", "Log Ищем ресурс",
                           "Log Ресурс найден", "Log Переключаем страницу", "Click 328,219", "Click 1014,906",
                           "Click 1014,906", "Click 1014,906", "Click 1014,906", "Log Опустили скрол вниз",
                           "Click 660,910", "Log Кликнули на ресурс", "Click 492,226",
                           "Log Кликнули на кнопку добычи", "Log answer capture", "Log Начали добычу"}));
    ASSERT_EQ(Records.size(), 2u);
    EXPECT_EQ(Records[0].Addr, "127.0.0.1");
    EXPECT_EQ(Records[0].Marker, "<hunt>");
    EXPECT_EQ(Records[1].Marker, "req");
    EXPECT_EQ(Records[1].ContentType, "text/xml");
    EXPECT_TRUE(Frm->FGathering);
    EXPECT_EQ(Frm->FCurPriority, 2);
    EXPECT_TRUE(Frm->TimerSrez.Enabled());
    EXPECT_EQ(Frm->TimerSrez.Interval(), 30000);
    EXPECT_TRUE(Frm->TimerMain.Enabled());
    EXPECT_EQ(Frm->TimerMain.Starts(), starts + 1) << "the next pass one full interval after this one";

    Frm->TimerSrez.Tick();
    EXPECT_EQ(Story(), (std::vector<std::string>{"Click 550,608", "Log Нажали на завершение добычи"}));
    EXPECT_FALSE(Frm->FGathering);
    EXPECT_EQ(Frm->FCurPriority, 10);
    EXPECT_FALSE(Frm->TimerSrez.Enabled());
}

TEST_F(GatheringTest, InTheHiddenModeEveryClickGoesToTheGameWindow) {
    Frm->FHideClickMode = true;
    Frm->FTargetWnd = 99;
    Desktop.ClientOffset = {10, 20};
    SetPoint("НизПраво", 1000, 945);
    Ready();
    Desktop.Cursor = {1, 2};
    Script(CaptureScript::Match, List(R("11", 400, 300)));
    Pass();
    const std::vector<std::string> story = Story();
    std::vector<std::string> posts;
    for (const std::string& e : story)
        if (e.rfind("Post ", 0) == 0) posts.push_back(e);
    EXPECT_EQ(posts, (std::vector<std::string>{"Post 99 318,199 328,219", "Post 99 650,475 660,495",
                                               "Post 99 482,206 492,226"}));
    EXPECT_EQ(Desktop.Cursor, (TPoint{1, 2}));
    EXPECT_TRUE(Frm->FGathering);
}

TEST_F(GatheringTest, TheScrollRule) {
    struct Case {
        int y;
        int bottomY;  // of "НизПраво"; "ВерхЛево" stays at 195
        int scrollClicks;
        const char* scroll;  // log line, or "" for none
        int clicks;          // on the scroll point
        int clickY;          // where the resource is clicked
    } cases[] = {
        {740, 920, 4, "Опустили скрол вниз", 4, 910}, {300, 920, 4, "Подняли скрол вверх", 4, 495},
        {750, 920, 4, "Опустили скрол вниз", 4, 920}, {1500, 920, 4, "Опустили скрол вниз", 4, 920},
        {760, 920, 4, "Подняли скрол вверх", 4, 205}, {740, 940, 4, "", 0, 935},
        {740, 950, 4, "", 0, 935},                    {740, 939, 4, "Подняли скрол вверх", 4, 935},
        {300, 951, 4, "Подняли скрол вверх", 4, 495}, {740, 920, 0, "Опустили скрол вниз", 0, 910},
        {740, 920, -3, "Опустили скрол вниз", 0, 910}, {300, 920, 2, "Подняли скрол вверх", 2, 495},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("y " + std::to_string(c.y) + ", bottom " + std::to_string(c.bottomY) + ", clicks " +
                     std::to_string(c.scrollClicks));
        Restart();
        Start();
        SetPoint("НизПраво", 1000, c.bottomY);
        Frm->FScrollClicks = c.scrollClicks;
        Frm->StartGathering(400, c.y, 5);
        const std::vector<std::string> story = Story();
        const std::string down = "Click 1014,906", up = "Click 1014,225";
        EXPECT_EQ(std::count(story.begin(), story.end(), down) + std::count(story.begin(), story.end(), up),
                  c.clicks);
        EXPECT_EQ(std::count(story.begin(), story.end(), "Log Опустили скрол вниз") +
                      std::count(story.begin(), story.end(), "Log Подняли скрол вверх"),
                  *c.scroll ? 1 : 0);
        if (*c.scroll) {
            EXPECT_NE(std::find(story.begin(), story.end(), std::string("Log ") + c.scroll), story.end());
        }
        auto resource = std::find(story.begin(), story.end(), "Log Кликнули на ресурс");
        ASSERT_NE(resource, story.begin());
        EXPECT_EQ(*(resource - 1), "Click 660," + std::to_string(c.clickY));
        EXPECT_TRUE(Frm->FGathering) << "no answer in time counts as started";
    }
}

TEST_F(GatheringTest, AResourceOutOfReachIsNotTouched) {
    Ready();
    Frm->StartGathering(100, 50, 5);
    EXPECT_TRUE(TakeTrace().empty());
    EXPECT_EQ(Started, 0);
}

TEST_F(GatheringTest, AMissingToolStopsTheBotWithSoundPauseAndFlash) {
    Ready();
    Script(CaptureScript::Match, "<req status=\"0\" msg=\"" + A("Нет нужного инструмента.") + "\"/>", "a");
    Frm->StartGathering(400, 300, 5);
    std::vector<std::string> story = Story();
    story.erase(story.begin(), std::find(story.begin(), story.end(), "Log a") + 1);
    EXPECT_EQ(story, (std::vector<std::string>{"Log Добыча не началась", "Log Нет инстремента", "Beep", "Sleep 2000",
                                               "Flash", "Log Нажали на стоп"}));
    EXPECT_FALSE(Frm->FRunning);
    EXPECT_FALSE(Frm->FGathering);
    EXPECT_FALSE(Frm->TimerSrez.Enabled());
    EXPECT_TRUE(Dialogs.Messages.empty());
    Frm->StopBot();  // the stop the caller would ask for next changes nothing
    EXPECT_TRUE(TakeTrace().empty());
}

TEST_F(GatheringTest, ARefusalEndsTheAttemptWithAPauseAndTheOkClick) {
    // The tool test counts letter case: a capital first letter is another message.
    for (const char* msg : {"Инструмент сломан", "Слишком далеко", ""}) {
        SCOPED_TRACE(msg);
        Restart();
        Ready();
        Frm->FCurPriority = 2;
        Script(CaptureScript::Match, "<req status=\"0\" msg=\"" + A(msg) + "\"/>", "a");
        Frm->StartGathering(400, 300, 5);
        std::vector<std::string> story = Story();
        story.erase(story.begin(), std::find(story.begin(), story.end(), "Log a") + 1);
        EXPECT_EQ(story, (std::vector<std::string>{"Log Добыча не началась", "Sleep 2000", "Click 550,608",
                                                   "Log Нажали на завершение добычи"}));
        EXPECT_TRUE(Frm->FRunning);
        EXPECT_FALSE(Frm->FGathering);
        EXPECT_EQ(Frm->FCurPriority, 10);
    }
}

// An answer that is not well-formed ends the attempt and the pass: nothing more is logged or
// clicked, no timer is armed, and the bot stays idle and running.
TEST_F(GatheringTest, AnAnswerThatIsNotWellFormedStartsNothing) {
    const std::string bodies[] = {
        "<req status=\"1\"/>junk",
        "junk<req status=\"1\"/>",
        "<req status=\"1\"/><req status=\"1\"/>",
        "<req status=\"0\" status=\"1\"/>",
        "<req status=\"1\" msg=\"<\"/>",
        "<req status=\"1\">",
        "<req status=\"1\"></ans>",
        "<req status=\"1\" msg=\"&nbsp;\"/>",
        std::string("<req status=\"1\"/>\0", 18),
        "<req status=\"1\"/><?xml version=\"1.0\"?>",
        "<?xml version=\"1.0\"/><!-- ?><req status=\"1\"/> --><req status=\"0\"/>",
        "<req status=\"1\" m\xAB=\"\"/>",
        "<!DOCTYPE req [<!ATTLIST req status CDATA \"1\">]><req/>",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        PassWithAnswer(body);
        const std::vector<std::string> story = Story();
        ASSERT_FALSE(story.empty());
        EXPECT_EQ(story.back(), "Log answer") << "the pass ends with the answer's capture";
        EXPECT_FALSE(Frm->FGathering);
        EXPECT_FALSE(Frm->TimerSrez.Enabled());
        EXPECT_TRUE(Frm->FRunning);
        EXPECT_TRUE(Frm->TimerMain.Enabled());
        EXPECT_TRUE(Dialogs.Messages.empty());
    }
}

TEST_F(GatheringTest, AWellFormedAnswerIsReadWhateverSurroundsIt) {
    const std::string bodies[] = {
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<req status=\"1\"/>\r\n<!-- sent -->\r\n",
        "<req status=\"&#49;\" msg=\"&lt;&amp;&gt;\"><![CDATA[ok]]></req>  ",
        "<!DOCTYPE req><?game v=\"2\"?><req\r\n status='1'\r\n/>",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        PassWithAnswer(body);
        EXPECT_EQ(Story().back(), "Log Начали добычу");
        EXPECT_TRUE(Frm->FGathering);
        EXPECT_TRUE(Frm->TimerSrez.Enabled());
    }
}

TEST_F(GatheringTest, ATimerSrezTickWhileIdleStillClicksOk) {
    Frm->TimerSrezTimer(&Frm->TimerSrez);
    EXPECT_EQ(Story(), (std::vector<std::string>{"Click 550,608", "Log Нажали на завершение добычи"}));
}

// ---- handlers that run inside the loop's waits -----------------------------------------

TEST_F(GatheringTest, ATickWhileTheTimerIsOffDoesNothing) {
    Ready();
    Frm->TimerMain.SetEnabled(false);
    Frm->TimerMainTimer(&Frm->TimerMain);
    EXPECT_TRUE(TakeTrace().empty());
    EXPECT_EQ(Started, 0);
}

TEST_F(GatheringTest, ACaptureThatCannotBeStartedIsShownAndTheLoopGoesOn) {
    Ready();
    Frm->Env.NewSniffer = []() -> std::unique_ptr<TSnifferThread> { throw std::runtime_error("no thread"); };
    Pass();
    EXPECT_EQ(Story(), (std::vector<std::string>{"Log Получаем данные", "Message no thread"}));
    EXPECT_TRUE(Frm->FRunning);
    EXPECT_TRUE(Frm->TimerMain.Enabled()) << "the timer is switched on again after the error all the same";
    EXPECT_EQ(Frm->FSniffer, nullptr);
}

TEST_F(GatheringTest, StopWhileTheListIsAwaitedEndsThePassForGood) {
    Ready();
    Script(CaptureScript::Silent, "", "not logged", [this] { Frm->btnStartStop.Click(); });
    Pass();
    EXPECT_EQ(Story(), (std::vector<std::string>{"Log Получаем данные", "Log Нажали на стоп"}));
    EXPECT_FALSE(Frm->TimerMain.Enabled());
    EXPECT_FALSE(Frm->FRunning);
    EXPECT_EQ(Frm->FSniffer, nullptr);
}

TEST_F(GatheringTest, StopWhileTheAnswerIsAwaitedStartsNoGathering) {
    Ready();
    Script(CaptureScript::Match, List(R("11", 400, 300)), "list");
    Script(CaptureScript::Silent, "", "answer", [this] { Frm->btnStartStop.Click(); });
    Pass();
    std::vector<std::string> story = Story();
    EXPECT_EQ(story.back(), "Log Нажали на стоп");
    EXPECT_EQ(std::count(story.begin(), story.end(), "Log Начали добычу"), 0);
    EXPECT_FALSE(Frm->FGathering);
    EXPECT_FALSE(Frm->TimerSrez.Enabled());
    EXPECT_FALSE(Frm->TimerMain.Enabled());
    EXPECT_EQ(Frm->FCurPriority, 2) << "left as the loop set it";
    EXPECT_FALSE(Frm->TimerSrez.Tick()) << "and no OK click follows later";
}

TEST_F(GatheringTest, ClosingTheWindowDuringEitherWaitEndsItQuietly) {
    Ready();
    Script(CaptureScript::Silent, "", "not logged", [this] { Frm->FormClose(Frm.get()); });
    Pass();
    EXPECT_EQ(Story(), std::vector<std::string>{"Log Получаем данные"});
    EXPECT_EQ(Frm->FSniffer, nullptr);
    EXPECT_TRUE(Frm->FRunning) << "closing changes no flag";

    Script(CaptureScript::Match, List(R("11", 400, 300)), "list");
    Script(CaptureScript::Silent, "", "not logged", [this] { Frm->FormClose(Frm.get()); });
    Pass();
    EXPECT_EQ(Frm->FSniffer, nullptr);
    EXPECT_EQ(Alive, 0);
}

TEST_F(GatheringTest, TheEndOfAGatheringRunsInsideTheWaitForTheNextList) {
    Ready();
    Frm->FGathering = true;
    Frm->FCurPriority = 2;
    Frm->TimerSrez.SetInterval(30000);
    Frm->TimerSrez.SetEnabled(true);
    Script(CaptureScript::Match, List(R("11", 400, 300)), "list", [this] { Frm->TimerSrez.Tick(); });
    Pass();
    std::vector<std::string> story = Story();
    story.resize(std::min<size_t>(story.size(), 7));
    EXPECT_EQ(story, (std::vector<std::string>{"Log Получаем данные", "Click 550,608", "Log Нажали на завершение добычи",
                                               "Log list", "Log Данные получены", "Log Ищем ресурс",
                                               "Log Ресурс найден"}))
        << "the pass reads FGathering afresh after its wait";
    EXPECT_TRUE(Frm->FGathering);
    EXPECT_EQ(Frm->FSniffer, nullptr);
}

TEST_F(GatheringTest, StopAndStartDuringTheWaitLetAnotherPassTakeOver) {
    Ready();
    int mostAlive = 0, startsInside = -1;
    Script(CaptureScript::Silent, "", "first", [this, &mostAlive, &startsInside] {
        Frm->btnStartStop.Click();  // Stop: releases the first pass's capture
        Frm->btnStartStop.Click();  // Start: TimerMain runs again
        mostAlive = std::max(mostAlive, Alive);
        Pass();                     // a tick inside the first pass's wait
        startsInside = Frm->TimerMain.Starts();
    });
    Script(CaptureScript::Match, List(R("11", 400, 300)), "second", [this, &mostAlive] {
        mostAlive = std::max(mostAlive, Alive);
    });
    Pass();
    EXPECT_LE(mostAlive, 1) << "one capture thread at a time";
    EXPECT_EQ(Frm->FSniffer, nullptr);
    EXPECT_TRUE(Frm->FRunning);
    EXPECT_TRUE(Frm->TimerMain.Enabled());
    EXPECT_EQ(Frm->TimerMain.Starts(), startsInside) << "the interval that began inside the wait runs on";
    EXPECT_TRUE(Frm->FGathering) << "the second pass gathered";
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "first"), 0);
}

// ---- the capture of the game's answer and the gather click ----------------------------

// A quick game answers before the gather click's own pause is over: the answer's capture runs
// from before that click, but not before the resource's click. Its limit still counts from the
// end of the click, and its log text follows the click's line.
TEST_F(GatheringTest, TheAnswersCaptureRunsBeforeTheGatherClickAndItsLimitFromTheClicksEnd) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden clicks" : "real clicks");
        Restart();
        Frm->FHideClickMode = hidden;
        Frm->FTargetWnd = 99;
        SetPoint("НизПраво", 1000, 945);  // a full page: no scroll clicks
        Ready();
        Script(CaptureScript::Silent, "", "answer");
        const size_t waits = Pump.Waits.size();
        const int started = Started;
        bool onResource = false, startedOnResource = false, atGather = false, resumedAtGather = false;
        int64_t clickEnd = 0;
        OnEvent = [&](const std::string& e) {
            // The resource's click, from its first call to its closing pause.
            if (e.rfind("SetCursorPos ", 0) == 0 || e.rfind("Post", 0) == 0)
                onResource = e.find(" 660,495") != std::string::npos;
            if (onResource) startedOnResource |= Started != started;
            if (!atGather && e.find(" 492,226") != std::string::npos) {  // the herbalist's gather button
                atGather = true;
                resumedAtGather = Started == started + 1 && CaptureResumed();
            }
            if (e.rfind("Sleep ", 0) == 0) clickEnd = Clock.Mono;
        };
        Frm->StartGathering(400, 300, 5);
        ASSERT_TRUE(atGather);
        EXPECT_TRUE(resumedAtGather) << "the capture runs when the gather button is clicked";
        EXPECT_FALSE(startedOnResource) << "and not yet while the resource is";
        ASSERT_GT(Pump.Waits.size(), waits);
        EXPECT_EQ(Pump.Waits[waits].second, 5000);
        EXPECT_EQ(Clock.Mono - clickEnd, 5000);
        std::vector<std::string> lines = LogLines();
        ASSERT_GE(lines.size(), 3u);
        lines.erase(lines.begin(), lines.end() - 3);
        EXPECT_EQ(lines, (std::vector<std::string>{"Кликнули на кнопку добычи", "answer", "Начали добычу"}));
        EXPECT_EQ(Records.size(), 1u);
    }
}

// Stop or closing the window, pressed while the gather click blocks, is handled as the wait
// begins; a hidden click that finds no game window stops the bot inside the click. Each
// releases the running capture once; the wait then finds none and logs nothing for it. With
// the bot stopped no gathering starts; closing the window alone changes no flag, and the
// missing answer counts as a start.
TEST_F(GatheringTest, AStopDuringTheGatherClickReleasesTheAnswersCapture) {
    enum TWay { StopPressed, WindowClosed, NoGameWindow };
    const struct {
        const char* name;
        TWay way;
        bool hidden;
        const char* last;  // the last log line
    } cases[] = {
        {"Stop, real clicks", StopPressed, false, "Нажали на стоп"},
        {"Stop, hidden clicks", StopPressed, true, "Нажали на стоп"},
        {"closing the window", WindowClosed, false, "Начали добычу"},
        {"no game window for the hidden gather click", NoGameWindow, true, "Кликнули на кнопку добычи"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Frm->FHideClickMode = c.hidden;
        Frm->FTargetWnd = 99;
        SetPoint("НизПраво", 1000, 945);
        Ready();
        std::function<void()> during;
        if (c.way == StopPressed) during = [this] { Frm->btnStartStop.Click(); };
        if (c.way == WindowClosed) during = [this] { Frm->FormClose(Frm.get()); };
        Script(CaptureScript::Silent, "", "answer", during);
        bool releasedByTheClick = false;
        if (c.way == NoGameWindow)
            OnEvent = [&](const std::string& e) {
                if (e.rfind("PostUp 99 660,495", 0) == 0) Frm->FTargetWnd = 0;  // gone after the resource's click
                if (e.rfind("Message ", 0) == 0) releasedByTheClick = !Frm->FSniffer && Alive == 0;
            };
        Frm->StartGathering(400, 300, 5);
        const std::vector<std::string> lines = LogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "answer"), 0) << "nothing logged for the released capture";
        const bool running = c.way == WindowClosed;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Начали добычу"), running ? 1 : 0);
        ASSERT_EQ(Records.size(), 1u);
        EXPECT_FALSE(Records[0].Finished) << "released while it ran";
        EXPECT_EQ(Frm->FSniffer, nullptr);
        EXPECT_EQ(Alive, 0);
        EXPECT_TRUE(releasedByTheClick || c.way != NoGameWindow) << "the click's stop released it";
        EXPECT_EQ(Frm->FRunning, running);
        EXPECT_EQ(Frm->FGathering, running);
        EXPECT_EQ(Frm->TimerSrez.Enabled(), running);
    }
}

// An error in the gather click, after the answer's capture has started, takes the capture
// with it.
TEST_F(GatheringTest, AFailingGatherClickLeavesNoCaptureRunning) {
    SetPoint("НизПраво", 1000, 945);
    Ready();
    Script(CaptureScript::Silent, "", "answer");
    OnEvent = [](const std::string& e) {
        if (e == "SetCursorPos 492,226") throw std::runtime_error("click failed");
    };
    EXPECT_THROW(Frm->StartGathering(400, 300, 5), std::runtime_error);
    EXPECT_EQ(Started, 1) << "the capture had started";
    EXPECT_EQ(Frm->FSniffer, nullptr);
    EXPECT_EQ(Alive, 0);
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "answer"), 0);
}

// ---- the list is untrusted input ------------------------------------------------------

TEST_F(GatheringTest, ListsThatAreNoListsEndThePassQuietly) {
    Ready();
    const std::string bodies[] = {
        std::string("\x00\x01\xff<hunt>", 9),
        std::string(200000, '<') + "hunt>",
        std::string(100000, 'x'),
        "<hunt>" + std::string(50000, '\xC0') + "</hunt>",
        [] {
            std::string deep;
            for (int i = 0; i < 20000; ++i) deep += "<a>";
            return deep + "<hunt>";
        }(),
        "<hunt><farm><r artikul_id=\"&bogus;\" prof=\"1\" x=\"400\" y=\"300\"/></farm></hunt>",
        "<hunt><farm><r prof=\"1\" x=\"99999999999999999999\" y=\"-99999999999999999\"/></farm></hunt>",
    };
    for (const std::string& body : bodies) {
        Script(CaptureScript::Match, body);
        Pass();
        EXPECT_TRUE(Frm->FRunning);
        EXPECT_TRUE(Frm->TimerMain.Enabled());
        EXPECT_EQ(Frm->FSniffer, nullptr);
    }
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(GatheringTest, APassThatEndsEarlyLogsNoFurther) {
    Ready();
    const struct {
        const char* name;
        std::string body;
        const char* last;  // the pass's last log line
    } cases[] = {
        {"no list", "", "capture log"},
        {"a farm without resources", List(""), "Ищем ресурс"},
        {"no farm", "<hunt><r/></hunt>", "Ищем ресурс"},
        {"not well-formed", "<hunt><farm>", "Ищем ресурс"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script(CaptureScript::Match, c.body);
        Pass();
        const std::vector<std::string> lines = LogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Получаем данные");
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Данные получены"), c.body.empty() ? 0 : 1);
        EXPECT_TRUE(Frm->TimerMain.Enabled());
    }
}

TEST_F(GatheringTest, InventedKindsCannotGrowTheListsWithoutEnd) {
    Ready();
    for (int pass = 0; pass < 3; ++pass) {
        std::string resources;
        for (int i = 0; i < 1500; ++i) resources += R(std::to_string(pass * 100000 + i), 400, 300);
        Script(CaptureScript::Match, List(resources));
        Pass();
    }
    // The user's row and at most 1000 kinds of this run.
    EXPECT_EQ(Frm->FPriorities.Count(), 1 + 1000);
    EXPECT_EQ(Frm->GridPrior.RowCount(), 1 + 1 + 1000);
}

TEST_F(GatheringTest, TextsReachTheGridAsTheBytesTheyWere) {
    Ready();
    // Windows-1251 bytes, a declaration that names UTF-8 (already converted by the capture),
    // an entity and a character reference.
    const std::string name = A("Зверобой");
    Script(CaptureScript::Match, "<?xml version=\"1.0\" encoding=\"utf-8\"?><hunt><farm>"
                                 "<r artikul_id=\"55\" name=\"" + name + " &amp; &#1080;\" prof=\"1\" skill=\"1\" "
                                 "x=\"400\" y=\"300\" farming=\"0\"/></farm></hunt>");
    Pass();
    int row = -1;
    for (int r = 1; r < Frm->GridPrior.RowCount(); ++r)
        if (Frm->GridPrior.Cells(1, r) == "55") row = r;
    ASSERT_GE(row, 1);
    EXPECT_EQ(Frm->GridPrior.Cells(2, row), name + " & " + A("и"));
    EXPECT_EQ(Frm->GridPrior.Cells(3, row), "10");
    EXPECT_EQ(Frm->GridPrior.Cells(4, row), "60");
    EXPECT_EQ(Frm->GridPrior.Cells(0, row), "1");
}

// A character reference is the character it names, in the code page when it has one and '?'
// when not; never the byte that happens to bear its number.
TEST_F(GatheringTest, CharacterReferencesAreTheCharactersTheyName) {
    Ready();
    const struct {
        const char* name;    // as written in the list
        std::string cell;    // what the grid shows
    } cases[] = {
        {"&#233;", "?"},           // é: no character of the code page; byte 233 would be й
        {"&#xC0;", "?"},           // À; byte 0xC0 would be А
        {"&#1080;&#x438;", A("ии")},
        {"&#8470;&#x2026;", A("№…")},
        {"&#171;&#xBB;", A("«»")},  // in the code page at the same numbers
        {"&#x10FFFF;&#x4E2D;a", "??a"},
    };
    std::string resources;
    for (size_t i = 0; i < std::size(cases); ++i)
        resources += "<r artikul_id=\"" + std::to_string(60 + i) + "\" name=\"" + cases[i].name +
                     "\" prof=\"1\" skill=\"1\" x=\"400\" y=\"300\"/>";
    Script(CaptureScript::Match, List(resources));
    Pass();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const int row = static_cast<int>(i) + 2;  // after the user's row
        ASSERT_LT(row, Frm->GridPrior.RowCount());
        EXPECT_EQ(Frm->GridPrior.Cells(1, row), std::to_string(60 + i));
        EXPECT_EQ(Frm->GridPrior.Cells(2, row), cases[i].cell);
    }
}

TEST_F(GatheringTest, MissingCoordinatesReadAsZero) {
    SetPriorities({{"11", "2", "30"}});
    SetPoint("ВерхЛево", 600, 400);
    SetPoint("НизПраво", 1000, 1150);
    Start();
    Script(CaptureScript::Match, List("<r artikul_id=\"11\" prof=\"1\" farming=\"0\"/>"));
    Pass();
    const std::vector<std::string> story = Story();
    auto resource = std::find(story.begin(), story.end(), "Log Кликнули на ресурс");
    ASSERT_NE(resource, story.end());
    EXPECT_EQ(*(resource - 1), "Click 600,400");
}

}  // namespace
}  // namespace tarnwick::test
