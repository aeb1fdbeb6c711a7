// The gathering loop and the gathering of one resource, driven through TimerMain's ticks with
// scripted captures.

#include <algorithm>

#include "run_fixture.h"

namespace tarnwick::test {
namespace {

// One resource of a list; prof 1 (the herbalist) and a skill above 0 unless told otherwise.
std::string R(const std::string& art, int x, int y, const std::string& farming = "0", const std::string& prof = "1",
              const std::string& skill = "5") {
    std::string r = "<r artikul_id=\"" + art + "\" name=\"n" + art + "\" prof=\"" + prof + "\" skill=\"" + skill +
                    "\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"";
    if (farming != "-") r += " farming=\"" + farming + "\"";
    return r + "/>";
}

std::string List(const std::string& resources) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><hunt><farm>" + resources + "</farm></hunt>";
}

const std::string kStarted = "<req status=\"1\"/>";
const std::string kRefused = "<req status=\"0\" msg=\"busy\"/>";
const std::string kNoTool = "<req status=\"0\" msg=\"" + Utf8ToCp1251("Нет инструмента") + "\"/>";

class LoopTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        // A view exactly one page high: no scrolling, so a resource's click is its page point.
        SetPoint("НизПраво", 1000, 945);
    }
    // Map positions of the resources clicked, in order, read back from the screen points.
    static std::vector<std::string> Gathered(const std::vector<std::string>& story) {
        std::vector<std::string> out;
        for (size_t i = 1; i < story.size(); ++i)
            if (story[i] == "Log Кликнули на ресурс") out.push_back(story[i - 1].substr(6));
        return out;
    }
    static int Count(const std::vector<std::string>& story, const std::string& event) {
        return static_cast<int>(std::count(story.begin(), story.end(), event));
    }
};

std::string Screen(int x, int y) {
    auto local = [](int c) { return c > 750 ? c - 750 : c; };
    return std::to_string(260 + local(x)) + "," + std::to_string(195 + local(y));
}

struct LoopCase {
    const char* name;
    std::vector<std::vector<std::string>> priorities = {};  // art, priority, time
    bool gathering = false;
    int curPriority = 10;
    std::string body = {};             // the resource list
    std::vector<std::string> answers = {};  // the game's answer to each gather click; "" none in time
    std::vector<std::string> gathered = {};  // screen points of the resources clicked, in order
    std::vector<std::string> added = {};  // entries appended to the working list
    int okClicks = 0;                  // gatherings ended by the bot
    bool endGathering = false;
    int endPriority = 10;
    bool endRunning = true;
    int endInterval = -1;  // TimerSrez's interval afterwards; -1: not looked at
};

TEST_F(LoopTest, ResourceListsAndStates) {
    const LoopCase cases[] = {
        {.name = "a farm without resources", .body = List("")},
        {.name = "text and comments among the resources are passed over",
         .priorities = {{"11", "3", "20"}},
         .body = List("some text<!-- a comment -->" + R("11", 400, 300)),
         .answers = {kStarted},
         .gathered = {Screen(400, 300)},
         .endGathering = true,
         .endPriority = 3,
         .endInterval = 20000},
        {.name = "of equal priorities the last listed is gathered",
         .priorities = {{"11", "3", "20"}},
         .body = List(R("11", 400, 300) + R("11", 500, 310)),
         .gathered = {Screen(500, 310)},
         .endGathering = true,
         .endPriority = 3},
        {.name = "the lowest number wins wherever it stands",
         .priorities = {{"11", "5", "20"}, {"12", "2", "20"}},
         .body = List(R("12", 400, 300) + R("11", 500, 310)),
         .gathered = {Screen(400, 300)},
         .endGathering = true,
         .endPriority = 2},
        {.name = "priorities 9 and 10 are never gathered",
         .priorities = {{"11", "9", "20"}, {"12", "10", "20"}},
         .body = List(R("11", 400, 300) + R("12", 500, 310))},
        {.name = "a negative number beats 0",
         .priorities = {{"11", "0", "20"}, {"12", "-1", "20"}},
         .body = List(R("11", 400, 300) + R("12", 500, 310)),
         .gathered = {Screen(500, 310)},
         .endGathering = true,
         .endPriority = -1},
        {.name = "a new kind is recorded once and not gathered",
         .body = List(R("77", 400, 300) + R("77", 500, 310)),
         .added = {"77=10"}},
        {.name = "excluded resources are no new kinds",
         .body = List(R("77", 400, 300, "0", "1", "0") + R("78", 400, 300, "0", "2") + R("79", 100, 50))},
        {.name = "farming other than 0, or none, keeps a resource from the ordinary choice",
         .priorities = {{"11", "2", "20"}},
         .body = List(R("11", 400, 300, "1") + R("11", 500, 310, "-") + R("12", 600, 320, "-")),
         .added = {"12=10"}},
        {.name = "an urgent kind goes first and ends the pass once started",
         .priorities = {{"11", "1", "20"}, {"12", "-7", "40"}, {"13", "1", "20"}},
         .body = List(R("11", 400, 300) + R("12", 500, 310) + R("13", 600, 320) + R("99", 600, 320)),
         .gathered = {Screen(500, 310)},
         .endGathering = true,
         .endPriority = 0,
         .endInterval = 40000},
        {.name = "an urgent kind is gathered whatever its farming says",
         .priorities = {{"12", "-7", "40"}},
         .body = List(R("12", 500, 310, "1")),
         .gathered = {Screen(500, 310)},
         .endGathering = true,
         .endPriority = 0},
        {.name = "an urgent kind ends an ordinary gathering first",
         .priorities = {{"12", "-7", "40"}},
         .gathering = true,
         .curPriority = 4,
         .body = List(R("12", 500, 310)),
         .gathered = {Screen(500, 310)},
         .okClicks = 1,
         .endGathering = true,
         .endPriority = 0},
        {.name = "an urgent kind during an urgent gathering ends the pass where it stands",
         .priorities = {{"12", "-7", "40"}},
         .gathering = true,
         .curPriority = 0,
         .body = List(R("12", 500, 310) + R("99", 600, 320)),
         .endGathering = true,
         .endPriority = 0},
        {.name = "a refused urgent attempt lets the walk go on to an ordinary choice",
         .priorities = {{"11", "3", "20"}, {"12", "-7", "40"}},
         .body = List(R("12", 500, 310) + R("11", 400, 300)),
         .answers = {kRefused, kStarted},
         .gathered = {Screen(500, 310), Screen(400, 300)},
         .okClicks = 1,
         .endGathering = true,
         .endPriority = 3},
        {.name = "an urgent attempt that stops the bot ends the pass",
         .priorities = {{"11", "3", "20"}, {"12", "-7", "40"}},
         .body = List(R("12", 500, 310) + R("11", 400, 300) + R("99", 600, 320)),
         .answers = {kNoTool},
         .gathered = {Screen(500, 310)},
         .endRunning = false},
        {.name = "-07 is the ordinary priority -7",
         .priorities = {{"11", "-07", "20"}, {"12", "-5", "20"}},
         .body = List(R("11", 400, 300, "1") + R("11", 450, 300) + R("12", 500, 310)),
         .gathered = {Screen(450, 300)},
         .endGathering = true,
         .endPriority = -7},
        {.name = "a priority with a leading blank counts",
         .priorities = {{"11", " 2", "20"}},
         .body = List(R("11", 400, 300)),
         .gathered = {Screen(400, 300)},
         .endGathering = true,
         .endPriority = 2},
        {.name = "a priority with a trailing blank falls back to 10",
         .priorities = {{"11", "2 ", "20"}},
         .body = List(R("11", 400, 300))},
        {.name = "while a gathering runs ordinary resources wait, new kinds are still added",
         .priorities = {{"11", "1", "20"}},
         .gathering = true,
         .curPriority = 3,
         .body = List(R("11", 400, 300) + R("55", 500, 310)),
         .added = {"55=10"},
         .endGathering = true,
         .endPriority = 3},
        {.name = "a list that is not well-formed ends the pass",
         .priorities = {{"11", "1", "20"}},
         .body = "<hunt><farm>" + R("11", 400, 300) + "</hunt>"},
        {.name = "a document without farm ends the pass",
         .priorities = {{"11", "1", "20"}},
         .body = "<hunt><other>" + R("11", 400, 300) + "</other></hunt>"},
        {.name = "only the first farm, a direct child, is read",
         .priorities = {{"11", "1", "20"}},
         .body = "<hunt><x><farm>" + R("11", 400, 300) + "</farm></x><farm/><farm>" + R("11", 400, 300) +
                 "</farm></hunt>"},
        {.name = "a gathering with no answer in time counts as started; no time means 0",
         .priorities = {{"11", "1", ""}},
         .body = List(R("11", 400, 300)),
         .answers = {""},
         .gathered = {Screen(400, 300)},
         .endGathering = true,
         .endPriority = 1,
         .endInterval = 0},
        {.name = "a status of '1 ' is no start: the attempt ends with an OK click",
         .priorities = {{"11", "1", "20"}},
         .body = List(R("11", 400, 300)),
         .answers = {"<req status=\"1 \"/>"},
         .gathered = {Screen(400, 300)},
         .okClicks = 1},
        {.name = "a status of 01 is no start either",
         .priorities = {{"11", "1", "20"}},
         .body = List(R("11", 400, 300)),
         .answers = {"<req status=\"01\"/>"},
         .gathered = {Screen(400, 300)},
         .okClicks = 1},
        {.name = "an answer that is not well-formed ends the pass silently",
         .priorities = {{"11", "1", "20"}, {"12", "1", "20"}},
         .body = List(R("11", 400, 300) + R("12", 500, 310)),
         .answers = {"<req status=\"1\""},
         .gathered = {Screen(500, 310)},
         .endPriority = 1},
        {.name = "gathering times too long for the timer are cut, negative ones never fire",
         .priorities = {{"11", "1", "99999999"}},
         .body = List(R("11", 400, 300)),
         .gathered = {Screen(400, 300)},
         .endGathering = true,
         .endPriority = 1,
         .endInterval = 2147483647},
        {.name = "a negative gathering time gives a timer that never fires",
         .priorities = {{"11", "1", "-5"}},
         .body = List(R("11", 400, 300)),
         .gathered = {Screen(400, 300)},
         .endGathering = true,
         .endPriority = 1,
         .endInterval = 0},
    };

    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        Scripts.clear();
        Records.clear();
        SetUp();
        SetPriorities(c.priorities);
        Start();
        const int baseEntries = Frm->FPriorities.Count();
        Frm->FGathering = c.gathering;
        Frm->FCurPriority = c.curPriority;
        if (c.gathering) Frm->TimerSrez.SetEnabled(true);

        Script(CaptureScript::Match, c.body);
        for (const std::string& answer : c.answers)
            Script(answer.empty() ? CaptureScript::Silent : CaptureScript::Match, answer);
        Pass();
        const std::vector<std::string> story = Story();

        EXPECT_EQ(Gathered(story), c.gathered);
        std::vector<std::string> added;
        for (int i = baseEntries; i < Frm->FPriorities.Count(); ++i) added.push_back(Frm->FPriorities[i]);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(Count(story, "Log Нажали на завершение добычи"), c.okClicks);
        EXPECT_EQ(Count(story, "Log Добавили новый неизвестный ресурс"), static_cast<int>(c.added.size()));
        EXPECT_EQ(Frm->FGathering, c.endGathering);
        EXPECT_EQ(Frm->TimerSrez.Enabled(), c.endGathering);
        if (!c.gathered.empty() || c.gathering) {
            EXPECT_EQ(Frm->FCurPriority, c.endPriority);
        }
        EXPECT_EQ(Frm->FRunning, c.endRunning);
        EXPECT_EQ(Frm->TimerMain.Enabled(), c.endRunning) << "the timer runs again exactly while the bot does";
        if (c.endInterval >= 0) {
            EXPECT_EQ(Frm->TimerSrez.Interval(), c.endInterval);
        }
        EXPECT_EQ(Frm->FSniffer, nullptr);
        EXPECT_TRUE(Dialogs.Messages.empty()) << (Dialogs.Messages.empty() ? "" : U(Dialogs.Messages[0]));
        if (!HasFailure()) continue;
        std::string told;
        for (const std::string& e : story) told += "\n  " + e;
        ADD_FAILURE() << "what happened:" << told;
        break;
    }
}

}  // namespace
}  // namespace tarnwick::test
