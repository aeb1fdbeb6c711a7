/*
 * Exercises the form-library controls without a real toolkit: timers, combo boxes, string grids
 * and the bindings that tie observers or a timer backend to a control. A timer's start and stop
 * requests go to whatever backend it holds; RecordingBackend turns each request into text, so a
 * test compares the whole call sequence. Bindings are checked from both sides: ending the owning
 * TBinding removes the observer, and destroying the control first leaves the binding unbound.
 */
#include <gtest/gtest.h>

#include "bot/controls.h"
#include "bot/texts.h"

namespace tarnwick::test {
namespace {

// Records each request as "start <ms>" or "stop", in call order, and never fires the timer itself.
class RecordingBackend : public ITimerBackend {
public:
    std::vector<std::string> Calls;
    void Start(TTimer&, int ms) override { Calls.push_back("start " + std::to_string(ms)); }
    void Stop(TTimer&) override { Calls.push_back("stop"); }
};

// The timer starts disabled with 1000 ms, so attaching the backend alone sends no call.
TEST(Timer, FollowsTheFormLibraryRules) {
    RecordingBackend backend;
    TTimer timer("T", 1000, false);
    int fired = 0;
    timer.SetOnTimer([&](TObject* sender) {
        EXPECT_EQ(sender, &timer);
        ++fired;
    });
    timer.SetBackend(&backend);
    EXPECT_FALSE(timer.Armed());
    // Tick stands for one interval passing and returns whether the handler ran.
    EXPECT_FALSE(timer.Tick());  // disabled: an interval passing does nothing

    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Armed());
    EXPECT_EQ(backend.Calls, std::vector<std::string>{"start 1000"});
    EXPECT_TRUE(timer.Tick());
    EXPECT_EQ(fired, 1);

    // The value it already has changes nothing: no restart of the interval.
    timer.SetEnabled(true);
    timer.SetInterval(1000);
    EXPECT_EQ(backend.Calls.size(), 1u);

    // A new interval while enabled starts a full one.
    timer.SetInterval(500);
    // The old interval is stopped before the new one starts, so this change adds two calls.
    EXPECT_EQ(backend.Calls, (std::vector<std::string>{"start 1000", "stop", "start 500"}));

    // An interval of 0 never fires, even when enabled.
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Armed());
    EXPECT_FALSE(timer.Tick());
    EXPECT_EQ(fired, 1);

    timer.SetInterval(33000);
    EXPECT_TRUE(timer.Armed());
    // A non-zero interval arms the timer again at once, since it is still enabled.
    EXPECT_EQ(timer.ArmedInterval(), 33000);
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Armed());
    EXPECT_EQ(backend.Calls.back(), "stop");
}

TEST(Timer, DisablingInsideItsHandlerStopsIt) {
    TTimer timer("T", 1000, true);
    int fired = 0;
    timer.SetOnTimer([&](TObject*) {
        ++fired;
        timer.SetEnabled(false);
    });
    // Read before the ticks, so only the restart below is counted, whatever the constructor
    // already started.
    int starts = timer.Starts();
    EXPECT_TRUE(timer.Tick());
    EXPECT_FALSE(timer.Tick());
    EXPECT_EQ(fired, 1);
    timer.SetEnabled(true);
    EXPECT_EQ(timer.Starts(), starts + 1);  // enabling again starts a full interval
}

TEST(Timer, ErrorOfItsHandlerGoesToTheApplication) {
    std::vector<std::string> shown;
    Application.OnException = [&](const std::string& m) { shown.push_back(m); };
    TTimer timer("T", 10, true);
    timer.SetOnTimer([](TObject*) { throw Exception("boom"); });
    // The handler's exception does not leave Tick: the tick still counts as fired, and the message
    // reaches OnException.
    EXPECT_TRUE(timer.Tick());
    EXPECT_EQ(shown, std::vector<std::string>{"boom"});
    // The global handler captures `shown` by reference, so it is cleared before that vector goes
    // out of scope.
    Application.OnException = nullptr;
}

TEST(ComboBox, SelectionSearchAndText) {
    TComboBox box("cb", TComboBox::csDropDown);
    box.SetItemIndex(0);  // on an empty list selects nothing
    EXPECT_EQ(box.ItemIndex(), -1);
    EXPECT_EQ(box.Text(), "");
    for (const char* item : {"Травник", "Старатель", "Рыбак"}) box.AddItem(Ansi(item));
    // Only whole items match: the prefix below gives -1.
    EXPECT_EQ(box.IndexOf(Ansi("рЫБАК")), 2);  // Cyrillic letters without regard to case
    EXPECT_EQ(box.IndexOf(Ansi("Рыба")), -1);
    box.SetItemIndex(1);
    EXPECT_EQ(box.Text(), Ansi("Старатель"));
    // Free text that names no item clears the selection; text equal to an item selects that item
    // again.
    box.SetText("10.0.0.1 typed");
    EXPECT_EQ(box.ItemIndex(), -1);
    EXPECT_EQ(box.Text(), "10.0.0.1 typed");
    box.SetText(Ansi("Рыбак"));
    EXPECT_EQ(box.ItemIndex(), 2);

    TComboBox list("cb", TComboBox::csDropDownList);
    list.AddItem("a");
    list.SetItemIndex(0);
    list.SetText("free text");  // a list without free text keeps its choice
    EXPECT_EQ(list.Text(), "a");
}

// Two of the four calls change something, and the test expects exactly two notifications.
TEST(ComboBox, NotifiesItsObserverOnlyOnChange) {
    TComboBox box("cb", TComboBox::csDropDownList);
    int changes = 0;
    box.OnChange = [&] { ++changes; };
    box.AddItem("a");
    box.SetItemIndex(0);
    box.SetItemIndex(0);
    box.SetEnabled(true);
    EXPECT_EQ(changes, 2);
}

TEST(StringGrid, CellsRowsAndUserEdits) {
    // Five columns and two rows, none of the columns fixed and one row fixed, in the argument
    // order the fixed-cell test below also uses.
    TStringGrid grid("g", 5, 2, 0, 1);
    grid.SetCells(1, 1, "x");
    EXPECT_EQ(grid.Cells(1, 1), "x");
    EXPECT_EQ(grid.Cells(9, 9), "");  // outside reads as empty
    grid.SetCells(9, 9, "lost");
    EXPECT_EQ(grid.Cells(9, 9), "");

    grid.SetRowCount(4);
    grid.SetCells(0, 3, "last");
    grid.SetRow(3);
    // With row 3 selected and only rows 0 and 1 left, the selection moves to row 1.
    grid.SetRowCount(2);  // shrinking drops the cells and keeps the selection inside
    EXPECT_EQ(grid.Row(), 1);
    grid.SetRowCount(4);
    EXPECT_EQ(grid.Cells(0, 3), "");

    std::vector<std::string> edits;
    grid.OnSetEditText = [&](TObject*, int c, int r, const std::string& v) {
        EXPECT_EQ(grid.Cells(c, r), v);  // stored before the handler runs
        edits.push_back(std::to_string(c) + "," + std::to_string(r) + "=" + v);
    };
    grid.EditText(2, 1, "ab");
    EXPECT_EQ(edits, std::vector<std::string>{"2,1=ab"});

    grid.SetCells(0, 2, "two");
    grid.SetCells(0, 3, "three");
    // Row 3 goes to 1 and rows 1 and 2 shift down: "three" is now at row 1, the old row 1 with "x"
    // in column 1 at row 2, and "two" at row 3.
    grid.MoveRow(3, 1);
    EXPECT_EQ(grid.Cells(0, 1), "three");
    EXPECT_EQ(grid.Cells(0, 2), "");
    EXPECT_EQ(grid.Cells(1, 2), "x");
    EXPECT_EQ(grid.Cells(0, 3), "two");
    grid.MoveRow(1, 0);  // the header row stays where it is
    EXPECT_EQ(grid.Cells(0, 1), "three");
}

TEST(StringGrid, AFixedCellNeverHoldsTheSelection) {
    // The selection starts on the first cell past the fixed ones, (1,1); moving it to row or
    // column 0 is ignored.
    TStringGrid grid("g", 3, 3, 1, 1);
    EXPECT_EQ(grid.Row(), 1);
    EXPECT_EQ(grid.Col(), 1);
    grid.SetRow(2);
    grid.SetCol(2);
    grid.SetRow(0);
    grid.SetCol(0);
    EXPECT_EQ(grid.Row(), 2);
    EXPECT_EQ(grid.Col(), 2);
}

// ---- bindings ----------------------------------------------------------------------

TEST(Binding, EndingTheOwnerTakesTheObserverAway) {
    // Three ways to end an owning binding, each applied to a button's observer and a grid's
    // observer.
    const struct {
        const char* how;
        std::function<void(TBinding&)> end;
    } ends[] = {
        {"destroyed", [](TBinding& owner) { TBinding gone = std::move(owner); }},
        {"reset", [](TBinding& owner) { owner.Reset(); }},
        {"replaced", [](TBinding& owner) { owner = TBinding(); }},
    };
    for (const auto& e : ends) {
        TButton button("b", "caption");
        TStringGrid grid("g", 3, 3, 0, 1);
        int changes = 0, cells = 0;
        TBinding onButton = button.OnChange.Bind([&] { ++changes; });
        TBinding onCell = grid.OnCellChange.Bind([&](int, int) { ++cells; });
        EXPECT_TRUE(onButton.Bound()) << e.how;
        button.SetCaption("other");
        grid.SetCells(1, 1, "x");
        // Each counter has counted its one change by now; after the ends, no later change reaches
        // either of them.
        e.end(onButton);
        e.end(onCell);
        EXPECT_FALSE(onButton.Bound()) << e.how;
        EXPECT_FALSE(button.OnChange) << e.how;
        EXPECT_FALSE(grid.OnCellChange) << e.how;
        button.SetCaption("third");
        grid.SetCells(1, 1, "y");
        EXPECT_EQ(changes, 1) << e.how;
        EXPECT_EQ(cells, 1) << e.how;
    }
}

// An owner undoes only its own binding, and never reaches into a model that is gone.
TEST(Binding, OwnerLeavesAloneWhatIsNoLongerItsOwn) {
    TButton button("b", "caption");
    int first = 0, second = 0;

    TBinding owner = button.OnChange.Bind([&] { ++first; });
    TBinding moved = std::move(owner);
    owner.Reset();  // moved from: holds nothing
    button.SetCaption("1");
    EXPECT_EQ(first, 1);

    TBinding again = button.OnChange.Bind([&] { ++second; });
    // The newer Bind has replaced this observer, so the reset leaves the newer one in place.
    moved.Reset();  // bound over since: the newer observer stays
    EXPECT_FALSE(moved.Bound());
    button.SetCaption("2");
    EXPECT_EQ(second, 1);

    // Set directly, not through Bind, so resetting a binding does not clear it.
    button.OnChange = [&] { ++first; };  // set for good: no owner takes it away
    again.Reset();
    button.SetCaption("3");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);

    TBinding outlives;
    {
        TComboBox box("cb", TComboBox::csDropDownList);
        outlives = box.OnChange.Bind([] {});
        EXPECT_TRUE(outlives.Bound());
    }
    // Its end has nothing left to undo; the sanitizers' builds see that it touches nothing.
    EXPECT_FALSE(outlives.Bound());
}

TEST(Binding, TimerRunsOnItsBackendWhileBound) {
    RecordingBackend backend;
    TTimer timer("T", 1000, true);
    timer.SetOnTimer([](TObject*) {});
    {
        // The timer is already enabled, so binding starts it right away; leaving the scope stops
        // it and clears the backend.
        TBinding owner = timer.BindBackend(backend);
        EXPECT_EQ(timer.Backend(), &backend);
        EXPECT_EQ(backend.Calls, std::vector<std::string>{"start 1000"});
    }
    EXPECT_EQ(timer.Backend(), nullptr);
    EXPECT_EQ(backend.Calls, (std::vector<std::string>{"start 1000", "stop"}));
    EXPECT_TRUE(timer.Armed());  // still keeps track, as without a backend
    timer.SetInterval(500);
    // Without a backend, an interval change sends no call.
    EXPECT_EQ(backend.Calls.size(), 2u);

    TBinding outlives;
    {
        TTimer shortLived("T2", 10, true);
        outlives = shortLived.BindBackend(backend);
    }
    // The timer ended first, so the binding has nothing left to undo.
    EXPECT_FALSE(outlives.Bound());
}

}  // namespace
}  // namespace tarnwick::test
