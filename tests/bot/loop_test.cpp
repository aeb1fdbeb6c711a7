// The gathering loop and the gathering of one resource, driven through TimerMain's ticks with
// scripted captures.

#include <algorithm>
#include <filesystem>

#include "bot/ini_file.h"

#include "run_fixture.h"

namespace tarnwick::test {
namespace {

// One resource of a list; prof 1 (the herbalist) and a skill above 0 unless told otherwise.
std::string R(const std::string& art, int x, int y, const std::string& farming = "0", const std::string& prof = "1",
              const std::string& skill = "5") {
    // Attributes come out in a fixed order, with the name always "n" plus the code. For example,
    // R("11", 400, 300) gives <r artikul_id="11" name="n11" prof="1" skill="5" x="400" y="300"
    // farming="0"/>.
    std::string r = "<r artikul_id=\"" + art + "\" name=\"n" + art + "\" prof=\"" + prof + "\" skill=\"" + skill +
                    "\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"";
    // Passing "-" leaves the farming attribute out entirely. The cases can then tell a missing
    // attribute from any value it might hold.
    if (farming != "-") r += " farming=\"" + farming + "\"";
    return r + "/>";
}

// The list carries an XML declaration and the hunt/farm nesting the cases call well-formed.
// List("") gives a farm with no resources.
std::string List(const std::string& resources) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><hunt><farm>" + resources + "</farm></hunt>";
}

// The game's answers to a gather click. Only status "1" is expected to start a gathering; the two
// status "0" answers differ in their message.
const std::string kStarted = "<req status=\"1\"/>";
const std::string kRefused = "<req status=\"0\" msg=\"busy\"/>";
// The message is converted with Utf8ToCp1251. The case "an urgent attempt that stops the bot"
// expects this answer to leave FRunning and TimerMain off.
const std::string kNoTool = "<req status=\"0\" msg=\"" + Utf8ToCp1251("Нет инструмента") + "\"/>";

class LoopTest : public RunFixture {
protected:
    void SetUp() override {
        // The base SetUp runs first, so SetPoint acts on a freshly prepared fixture.
        RunFixture::SetUp();
        // A view exactly one page high: no scrolling, so a resource's click is its page point.
        SetPoint("НизПраво", 1000, 945);
    }
    // Map positions of the resources clicked, in order, read back from the screen points.
    static std::vector<std::string> Gathered(const std::vector<std::string>& story) {
        // The loop starts at 1 because each click entry is paired with the entry logged just
        // before it.
        std::vector<std::string> out;
        for (size_t i = 1; i < story.size(); ++i)
            if (story[i] == "Log Кликнули на ресурс") out.push_back(story[i - 1].substr(6));
        return out;
    }
    static int Count(const std::vector<std::string>& story, const std::string& event) {
        // Counts exact matches of the whole entry, so a log line with extra text is not counted.
        return static_cast<int>(std::count(story.begin(), story.end(), event));
    }
};

// The screen point the cases expect for a map position. A coordinate above 750 has 750 taken off,
// then 260 is added to x and 195 to y. For example, Screen(400, 300) is "660,495" and Screen(1000,
// 945) is "510,390".
std::string Screen(int x, int y) {
    auto local = [](int c) { return c > 750 ? c - 750 : c; };
    return std::to_string(260 + local(x)) + "," + std::to_string(195 + local(y));
}

struct LoopCase {
    const char* name;
    // An empty priorities table leaves the settings with no kinds, so every listed code is a new
    // kind.
    std::vector<std::vector<std::string>> priorities = {};  // art, priority, time
    // gathering and curPriority are the state forced onto the bot before its pass. With gathering
    // true, TimerSrez is also enabled so the two agree.
    bool gathering = false;
    int curPriority = 10;
    std::string body = {};             // the resource list
    std::vector<std::string> answers = {};  // the game's answer to each gather click; "" none in time
    std::vector<std::string> gathered = {};  // screen points of the resources clicked, in order
    std::vector<std::string> added = {};  // entries appended to the working list
    int okClicks = 0;                  // gatherings ended by the bot
    // The expected FGathering after the pass, and equally whether TimerSrez is enabled.
    bool endGathering = false;
    // Checked only when something was clicked or a gathering was already running; otherwise
    // FCurPriority is left unchecked.
    int endPriority = 10;
    // Expected for both FRunning and TimerMain.Enabled() after the pass.
    bool endRunning = true;
    int endInterval = -1;  // TimerSrez's interval afterwards; -1: not looked at
};

TEST_F(LoopTest, ResourceListsAndStates) {
    // Fields left out mean nothing is clicked, added or ended, no gathering runs and the bot keeps
    // running. The expected TimerSrez intervals are the time column times 1000: "20" gives 20000
    // and "40" gives 40000. "99999999" would give more than an int holds, so 2147483647 is
    // expected, and "" and "-5" both expect 0. In the urgent cases priority -7 is expected to show
    // as FCurPriority 0, while "-07" counts as an ordinary -7.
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

    // Each case runs on a fresh bot, so no state carries from one case to the next.
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        SetPriorities(c.priorities);
        Start();
        // Entries are counted after Start, so only rows the pass appends are compared against
        // added.
        const int baseEntries = Frm->FPriorities.Count();
        // The case's state is forced in after Start, right before the pass that reads it.
        Frm->FGathering = c.gathering;
        Frm->FCurPriority = c.curPriority;
        if (c.gathering) Frm->TimerSrez.SetEnabled(true);

        // Scripted captures are consumed in order: first the resource list, then one answer per
        // gather click. An empty answer scripts Silent, standing for a game that does not answer
        // in time.
        Script(CaptureScript::Match, c.body);
        for (const std::string& answer : c.answers)
            Script(answer.empty() ? CaptureScript::Silent : CaptureScript::Match, answer);
        // One pass of the loop; Story() then holds every event it produced, in order.
        Pass();
        const std::vector<std::string> story = Story();

        EXPECT_EQ(Gathered(story), c.gathered);
        std::vector<std::string> added;
        // Appended entries read back in the form "code=10", as the added fields of the cases show.
        for (int i = baseEntries; i < Frm->FPriorities.Count(); ++i) added.push_back(Frm->FPriorities[i]);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(Count(story, "Log Нажали на завершение добычи"), c.okClicks);
        // Each appended entry must match exactly one log line, so a kind is never logged without
        // being recorded, or the reverse.
        EXPECT_EQ(Count(story, "Log Добавили новый неизвестный ресурс"), static_cast<int>(c.added.size()));
        EXPECT_EQ(Frm->FGathering, c.endGathering);
        EXPECT_EQ(Frm->TimerSrez.Enabled(), c.endGathering);
        // When nothing was clicked and no gathering was running, FCurPriority is not part of the
        // case's outcome.
        if (!c.gathered.empty() || c.gathering) {
            EXPECT_EQ(Frm->FCurPriority, c.endPriority);
        }
        EXPECT_EQ(Frm->FRunning, c.endRunning);
        EXPECT_EQ(Frm->TimerMain.Enabled(), c.endRunning) << "the timer runs again exactly while the bot does";
        // The -1 default skips the interval check for cases where the timer's interval does not
        // matter.
        if (c.endInterval >= 0) {
            EXPECT_EQ(Frm->TimerSrez.Interval(), c.endInterval);
        }
        // Every pass must leave FSniffer null, whatever path it took.
        EXPECT_EQ(Frm->FSniffer, nullptr);
        // The first message is shown only when one exists, so indexing Messages[0] stays in range.
        EXPECT_TRUE(Dialogs.Messages.empty()) << (Dialogs.Messages.empty() ? "" : U(Dialogs.Messages[0]));
        // On the first failing case the whole story is printed and the loop stops, so later cases
        // do not bury that output.
        if (!HasFailure()) continue;
        std::string told;
        for (const std::string& e : story) told += "\n  " + e;
        ADD_FAILURE() << "what happened:" << told;
        break;
    }
}

// Resource lists that are not well-formed XML: the pass ends after "Ищем ресурс", with nothing
// clicked and no kind recorded, though each would gather kind 11 and record kind 77 if read.
TEST_F(LoopTest, ListsThatAreNotWellFormedEndThePassAfterTheSearch) {
    // Read properly, these two resources would gather kind 11 and record kind 77. An unchanged
    // table therefore shows the list was not read.
    const std::string both = R("11", 400, 300) + R("77", 500, 310);
    const std::string list = "<hunt><farm>" + both + "</farm></hunt>";
    // r11 has no name attribute and no closing "/>", so each case can put its own attribute or
    // text straight after the last attribute.
    const std::string r11 = "<r artikul_id=\"11\" prof=\"1\" skill=\"5\" x=\"400\" y=\"300\" farming=\"0\"";
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"text after the root", list + "junk"},
        {"text before the root", "junk" + list},
        {"a second root element", list + "<hunt/>"},
        {"a repeated attribute", "<hunt><farm>" + r11 + " prof=\"1\"/>" + R("77", 500, 310) + "</farm></hunt>"},
        {"'<' inside an attribute value", "<hunt><farm>" + r11 + " name=\"a<b\"/></farm></hunt>"},
        {"an element left open", "<hunt><farm>" + both},
        {"end tags in the wrong order", "<hunt><farm>" + both + "</hunt></farm>"},
        {"no blank between attributes", "<hunt><farm>" + r11 + "name=\"a\"/></farm></hunt>"},
        {"an undeclared entity", "<hunt><farm>" + r11 + " name=\"&nbsp;\"/></farm></hunt>"},
        {"an entity the reader cannot expand, declared in the document type",
         "<!DOCTYPE hunt [<!ENTITY n \"x\">]><hunt><farm>" + r11 + " name=\"&n;\"/></farm></hunt>"},
        {"a bare ampersand", "<hunt><farm>" + both + " fish & chips</farm></hunt>"},
        {"a reference to a character XML does not have", "<hunt><farm>" + r11 + " name=\"&#1;\"/></farm></hunt>"},
        {"a reference beyond Unicode", "<hunt><farm>" + r11 + " name=\"&#x110000;\"/></farm></hunt>"},
        {"a character reference without digits", "<hunt><farm>" + r11 + " name=\"&#x;\"/></farm></hunt>"},
        {"a control character", "<hunt><farm>\x01" + both + "</farm></hunt>"},
        {"a NUL byte after the root", list + std::string("\0<junk/>", 8)},
        {"']]>' in text", "<hunt><farm>]]>" + both + "</farm></hunt>"},
        {"'--' inside a comment", "<!-- a -- b -->" + list},
        {"a declaration after blanks", " " + List(both)},
        {"a second declaration", "<?xml version=\"1.0\"?>" + List(both)},
        {"a declaration without a version", "<?xml encoding=\"utf-8\"?>" + list},
        {"a declaration after the root", list + "<?xml version=\"1.0\"?>"},
        {"a document type after the root", list + "<!DOCTYPE hunt>"},
        {"character data outside the root", "<![CDATA[x]]>" + list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Kind 11 gets priority 1, so any reading of the list would click it.
        SetPriorities({{"11", "1", "20"}});
        Start();
        const int entries = Frm->FPriorities.Count();
        // Both the entry list and the grid rows are counted before the pass, so a recorded 77
        // would show in either.
        const int rows = Frm->GridPrior.RowCount();
        Script(CaptureScript::Match, c.body);
        Pass();
        const std::vector<std::string> story = Story();
        // Asserted rather than expected, so that story.back() below is never called on an empty
        // story.
        ASSERT_FALSE(story.empty());
        EXPECT_EQ(story.back(), "Log Ищем ресурс") << "nothing is clicked or logged after the search";
        EXPECT_EQ(Frm->FPriorities.Count(), entries);
        EXPECT_EQ(Frm->GridPrior.RowCount(), rows);
        EXPECT_FALSE(Frm->FGathering);
        // The bot stays running with its timer on, ready for the next tick after the failed read.
        EXPECT_TRUE(Frm->TimerMain.Enabled());
        EXPECT_TRUE(Dialogs.Messages.empty());
    }
}

// Well-formed lists are read whatever surrounds or fills them.
TEST_F(LoopTest, WellFormedListsAreReadWhateverTheirForm) {
    // Each case must still yield exactly one click at 400,300, wherever r11 sits among the extra
    // markup. The character-reference case spells the code as &#49;&#x31;, both of which are '1',
    // and x as 4&#48;0, so it still reads as "11" at x 400.
    const std::string r11 = R("11", 400, 300);
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"a declaration, a document type, comments and instructions around the root",
         "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?>\r\n<!DOCTYPE hunt>\r\n"
         "<!-- list --><?game v=\"2\"?>\r\n<hunt><farm>" + r11 + "</farm></hunt>\r\n<!-- end --><?done?>\r\n \t\r\n"},
        {"blanks after the root", "<hunt><farm>" + r11 + "</farm></hunt>\n\n   "},
        {"CDATA and comments among the resources",
         "<hunt><farm><![CDATA[<r artikul_id=\"12\"/> & ]]>" + r11 + "<!-- - --></farm></hunt>"},
        {"entities and character references",
         "<hunt><farm>&lt;&amp;&#x10FFFF;&#00000000065;<r artikul_id=\"&#49;&#x31;\" name=\"&lt;&amp;&gt;&quot;&apos;\" "
         "prof=\"1\" skill=\"5\" x=\"4&#48;0\" y=\"300\" farming=\"0\"/></farm></hunt>"},
        {"single quotes, '>' and line breaks inside values",
         "<hunt><farm><r artikul_id='11' name='a>b\"c\r\nd' prof='1' skill='5' x='400' y='300' "
         "farming='0'\r\n/></farm></hunt>"},
        {"blanks inside tags",
         "<hunt ><farm\t><r artikul_id = \"11\" prof=\"1\" skill=\"5\" x=\"400\" y=\"300\" farming=\"0\" />"
         "</farm ></hunt\r\n>"},
        {"Cyrillic text and a character beyond the code page",
         "<hunt " + A("вид") + "=\"" + A("охота") + "\"><farm>" + A("поле") + "<r artikul_id=\"11\" name=\"" +
             A("Зверобой") + "&#x4E2D;\" prof=\"1\" skill=\"5\" x=\"400\" y=\"300\" farming=\"0\"/></farm></hunt>"},
        {"an external document type", "<!DOCTYPE hunt SYSTEM \"hunt.dtd\"><hunt><farm>" + r11 + "</farm></hunt>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        SetPriorities({{"11", "1", "20"}});
        Start();
        Script(CaptureScript::Match, c.body);
        Pass();
        // Only one resource of a known kind is in each list, so a single click is the whole
        // expected story.
        EXPECT_EQ(Gathered(Story()), std::vector<std::string>{Screen(400, 300)});
        EXPECT_TRUE(Frm->FGathering);
    }
}

// The bound on new kinds counts the kinds this run appended, not the user's own rows, and
// says once per run when it is reached.
TEST_F(LoopTest, TheBoundOnNewKindsCountsOnlyWhatThisRunAdded) {
    std::vector<std::vector<std::string>> own;
    // 1000 user rows at priority 9, which the first test expects never to be gathered. Their codes
    // start at 100000, above every code listed in the steps.
    for (int i = 0; i < 1000; ++i) own.push_back({std::to_string(100000 + i), "9", "30"});
    SetPriorities(own);
    Start();
    // Builds a list of count resources with consecutive codes starting at from, all at the same
    // point.
    auto kinds = [](int from, int count) {
        std::string resources;
        for (int i = 0; i < count; ++i) resources += R(std::to_string(from + i), 400, 300);
        return List(resources);
    };
    const std::string full = "Добавили 1000 новых ресурсов, больше не добавляем";
    struct Step {
        int from, count;
        bool restart;  // Stop and Start before the pass
        int added;
        int fullLines;
    } steps[] = {
        {1, 600, false, 600, 0},
        {1000, 600, false, 400, 1},  // the 1000th kind of the run is the last, and it is said
        {5000, 10, false, 0, 0},     // once per run
        {5000, 10, true, 10, 0},     // a new run counts anew
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("kinds from " + std::to_string(s.from));
        if (s.restart) {
            // Stops the running bot, so the Start that follows begins a new run.
            Frm->btnStartStop.Click();
            Start();
        }
        // Counted per step, so each step's additions are measured on their own.
        const int entries = Frm->FPriorities.Count();
        Script(CaptureScript::Match, kinds(s.from, s.count));
        Pass();
        const std::vector<std::string> lines = LogLines();
        EXPECT_EQ(Frm->FPriorities.Count() - entries, s.added);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Добавили новый неизвестный ресурс"), s.added);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), full), s.fullLines);
        if (s.fullLines) {
            // at is safe to step back from: the full line is found, and the added line is expected
            // just before it.
            auto at = std::find(lines.begin(), lines.end(), full);
            EXPECT_EQ(*(at - 1), "Добавили новый неизвестный ресурс") << "said when the last kind goes in";
        }
    }
    // One header row, the 1000 user rows, 1000 kinds from the first run and 10 from the second.
    // The grid keeps its rows across a stop and a start.
    EXPECT_EQ(Frm->GridPrior.RowCount(), 1 + 1000 + 1000 + 10);
}

// The window redraws the priorities grid at each notice of it, so a pass full of new kinds
// must not send one per kind. The rows added before the pass waits for the game's answer are
// shown during that wait, when the user may stop the bot and edit the grid.
TEST_F(LoopTest, NewKindsOfAPassReachTheGridInOneNotice) {
    struct Case {
        const char* name;
        int before;             // new kinds listed before the resource of kind 900
        const char* prior;      // the priority of kind 900; nullptr: it is not listed
        int after;              // new kinds listed after it
        std::vector<int> seen;  // the grid's row count at each notice
        int seenInWait;         // the row count the last notice before the game's answer showed
    } cases[] = {
        {"many new kinds", 1000, nullptr, 0, {1002}, -1},
        {"new kinds around an urgent attempt", 300, "-7", 200, {302, 502}, 302},
        {"new kinds before the best resource is gathered", 300, "3", 200, {502}, 502},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // When kind 900 is not listed its priority plays no part; "5" only fills the row.
        SetPriorities({{"900", c.prior ? c.prior : "5", "30"}});
        Start();
        std::vector<int> seen;
        // Both change hooks record the row count, so any kind of notice to the grid is seen.
        Frm->GridPrior.OnChange = [&] { seen.push_back(Frm->GridPrior.RowCount()); };
        Frm->GridPrior.OnCellChange = [&](int, int) { seen.push_back(Frm->GridPrior.RowCount()); };
        std::string resources;
        for (int i = 0; i < c.before; ++i) resources += R(std::to_string(1000 + i), 400, 300);
        if (c.prior) resources += R("900", 500, 310);
        for (int i = 0; i < c.after; ++i) resources += R(std::to_string(5000 + i), 400, 300);
        Script(CaptureScript::Match, List(resources));
        int seenInWait = -1;
        // The refusal ends the attempt, so the walk goes on to the kinds listed after 900. The
        // callback runs during the wait for this answer and saves the last row count seen, or 0 if
        // there was no notice yet.
        if (c.prior)
            Script(CaptureScript::Match, kRefused, "capture log",
                   [&] { seenInWait = seen.empty() ? 0 : seen.back(); });
        Pass();
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(seenInWait, c.seenInWait);

        // Two fixed rows, the header and kind 900, plus every new kind.
        ASSERT_EQ(Frm->GridPrior.RowCount(), 2 + c.before + c.after);
        EXPECT_EQ(Frm->GridPrior.Cells(1, 1), "900");
        // New rows must follow the list order: the before kinds from 1000, then the after kinds
        // from 5000. Each row reads "1", code, "n" plus code, "10", "60".
        for (int r = 2; r < Frm->GridPrior.RowCount(); ++r) {
            const int i = r - 2;
            const std::string art = std::to_string(i < c.before ? 1000 + i : 5000 + i - c.before);
            const std::vector<std::string> row = {Frm->GridPrior.Cells(0, r), Frm->GridPrior.Cells(1, r),
                                                  Frm->GridPrior.Cells(2, r), Frm->GridPrior.Cells(3, r),
                                                  Frm->GridPrior.Cells(4, r)};
            ASSERT_EQ(row, (std::vector<std::string>{"1", art, "n" + art, "10", "60"})) << "row " << r;
        }
    }
}

// What a reply puts into a row is bounded so that "Записать" with a full run of new kinds
// writes a settings file that the next start reads, next to the user's own rows.
TEST_F(LoopTest, WhatRepliesAddToTheTableFitsTheSettingsFile) {
    std::vector<std::vector<std::string>> own;
    for (int i = 0; i < 500; ++i) own.push_back({std::to_string(200000 + i), "5", "45"});
    SetPriorities(own);
    // Long Cyrillic names in all 500 user rows make the saved file as large as these rows can make
    // it.
    for (int r = 1; r <= 500; ++r) Frm->GridPrior.SetCells(2, r, A("Корень мандрагоры обыкновенной"));
    Start();
    // A name of 300 'N' plus one Cyrillic letter is expected to be cut to its first 64 characters,
    // all 'N'.
    const std::string longName = A(std::string(300, 'N') + "Ж");
    auto resource = [&](const std::string& art) {
        return "<r artikul_id=\"" + art + "\" name=\"" + longName + "\" prof=\"1\" skill=\"5\" x=\"400\" y=\"300\"/>";
    };
    // A 33-character code is expected to be dropped. The 1000 codes that follow are zero-padded to
    // exactly 32 characters, so i = 7 gives 31 zeros and "7", and i = 0 gives 32 zeros.
    std::string resources = resource(std::string(33, '7'));  // a code too long to keep
    for (int i = 0; i < 1000; ++i) {
        std::string art = std::to_string(i);
        resources += resource(std::string(32 - art.size(), '0') + art);
    }
    Script(CaptureScript::Match, List(resources));
    Pass();
    // Stops the bot before its grid is read and saved.
    Frm->btnStartStop.Click();

    // The 33-character code adds no row, leaving the header, 500 user rows and 1000 new ones.
    ASSERT_EQ(Frm->GridPrior.RowCount(), 1 + 500 + 1000);
    EXPECT_EQ(Frm->FPriorities.IndexOfName(std::string(33, '7')), -1) << "a code too long to keep is no kind";
    // Row 501 is the first new kind, code 0 padded to 32 zeros.
    EXPECT_EQ(Frm->GridPrior.Cells(1, 501), std::string(32, '0'));
    EXPECT_EQ(Frm->GridPrior.Cells(2, 501), std::string(64, 'N')) << "a long name is cut";

    std::vector<std::vector<std::string>> saved;
    for (int r = 1; r < Frm->GridPrior.RowCount(); ++r) {
        saved.emplace_back();
        for (int c = 0; c < 5; ++c) saved.back().push_back(Frm->GridPrior.Cells(c, r));
    }
    EXPECT_NO_THROW(Frm->SaveSettings());
    // The written file must stay under TIniFile::kMaxIniSize, or the next start could not read it
    // back.
    EXPECT_LT(std::filesystem::file_size(Sys.IniPath()), TIniFile::kMaxIniSize);

    // The grid is shrunk to a header and one blank row, so every row found after LoadSettings
    // comes from the file.
    Frm->GridPrior.SetRowCount(2);
    for (int c = 0; c < 5; ++c) Frm->GridPrior.SetCells(c, 1, "");
    Frm->LoadSettings();
    std::vector<std::vector<std::string>> loaded;
    for (int r = 1; r < Frm->GridPrior.RowCount(); ++r) {
        loaded.emplace_back();
        for (int c = 0; c < 5; ++c) loaded.back().push_back(Frm->GridPrior.Cells(c, r));
    }
    // Compared row by row with the grid as it was before saving.
    EXPECT_TRUE(loaded == saved) << "the saved table loads back whole";
}

// A kind's code becomes a key of the settings file and its name part of a "|"-separated value:
// a code the file cannot give back as it was is no kind, and a name cannot shift the fields.
TEST_F(LoopTest, KindsFromRepliesComeBackFromTheSettingsFileAsTheyWere) {
    // One user row, which must survive the reply's kinds and the save-and-load round trip.
    SetPriorities({{"500", "5", "45"}});
    Start();
    auto resource = [](const std::string& art, const std::string& name) {
        return "<r artikul_id=\"" + art + "\" name=\"" + name + "\" prof=\"1\" skill=\"5\" x=\"400\" y=\"300\"/>";
    };
    // Each of these codes is expected to be refused: empty, bracketed, starting with ';', with a
    // leading or trailing blank, holding '=', or holding a tab written as &#9;.
    const std::string unkeepable[] = {"", "[" + A("Главное") + "]", ";7", " 7", "7 ", "7=8", "7&#9;"};
    std::string resources;
    for (const std::string& art : unkeepable) resources += resource(art, "x");
    // The name holds a '|' and a line feed written as &#10;. Both are expected back as blanks,
    // giving "a b 1".
    resources += resource("77", "a|b&#10;1");
    Script(CaptureScript::Match, List(resources));
    Pass();
    Frm->btnStartStop.Click();

    // Three rows: the header, the user's row 500 and kind 77.
    ASSERT_EQ(Frm->GridPrior.RowCount(), 3) << "only the code the file can keep is recorded";
    EXPECT_EQ(Frm->GridPrior.Cells(1, 2), "77");
    EXPECT_NO_THROW(Frm->SaveSettings());
    // The grid is cut back to the header and one row, then filled again from the file alone.
    Frm->GridPrior.SetRowCount(2);
    Frm->LoadSettings();
    ASSERT_EQ(Frm->GridPrior.RowCount(), 3);
    const std::vector<std::string> row = {Frm->GridPrior.Cells(0, 2), Frm->GridPrior.Cells(1, 2),
                                          Frm->GridPrior.Cells(2, 2), Frm->GridPrior.Cells(3, 2),
                                          Frm->GridPrior.Cells(4, 2)};
    // Kind 77 comes back with its code whole and its name in one field, so the remaining fields
    // keep their places.
    EXPECT_EQ(row, (std::vector<std::string>{"1", "77", "a b 1", "10", "60"}));
    EXPECT_EQ(Frm->GridPrior.Cells(1, 1), "500") << "the user's row stays";
}

}  // namespace
}  // namespace tarnwick::test
