#pragma once
// Widget-free models of the form controls that the bot reads and writes. src/ui binds
// each to a Qt widget in both directions; tests use them as they are. Texts are
// Windows-1251 bytes like everywhere in the bot.
//
// Each model tells one observer (OnChange) about every change the program makes, so the
// widget can follow; a widget reports the user's edits back through the same setters. The
// widget's side binds with Bind and keeps the owner it gets back: the owner's end takes the
// observer away again, so no callback outlives the widget it reaches.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {

class TBinding;

// A place in a model that a binding fills: an observer of its changes, a timer's backend.
// The place and the owner of what fills it know each other, so either may go first: the
// owner's end empties the place, and a place that goes first leaves its owner nothing to undo.
class TBindingSlot {
public:
    TBindingSlot(const TBindingSlot&) = delete;
    TBindingSlot& operator=(const TBindingSlot&) = delete;

protected:
    TBindingSlot() = default;
    virtual ~TBindingSlot();
    // The owner of what was just put here; an earlier owner lets go of the place.
    TBinding Owned();
    // Filled for good, without an owner: an earlier owner lets go of the place.
    void Disown();
    // What the end of the owner undoes.
    virtual void Empty() = 0;

private:
    friend class TBinding;
    TBinding* FOwner = nullptr;
};

// Owns a binding: its end (destruction, Reset, another owner moved over it) empties the
// place it filled, unless the place has been filled again since or is gone.
class [[nodiscard]] TBinding {
public:
    TBinding() = default;
    TBinding(TBinding&& other) noexcept;
    TBinding& operator=(TBinding&& other) noexcept;
    ~TBinding() { Reset(); }
    void Reset();
    // Whether its end would still undo something.
    bool Bound() const { return FSlot != nullptr; }

private:
    friend class TBindingSlot;
    explicit TBinding(TBindingSlot& slot);
    TBindingSlot* FSlot = nullptr;
};

// A model's notice to its one observer. Plain assignment sets an observer for the model's
// whole life (the model's own hooks, tests); Bind sets one until its owner ends.
template <class... Args>
class TNotice : public TBindingSlot {
public:
    using THandler = std::function<void(Args...)>;
    TNotice() = default;
    TNotice& operator=(THandler handler) {
        Disown();
        FHandler = std::move(handler);
        return *this;
    }
    TBinding Bind(THandler handler) {
        FHandler = std::move(handler);
        return Owned();
    }
    explicit operator bool() const { return static_cast<bool>(FHandler); }
    void operator()(Args... args) const { FHandler(args...); }

private:
    void Empty() override { FHandler = nullptr; }
    THandler FHandler;
};

class TObject {
public:
    virtual ~TObject() = default;
};

// Raised by the bot's operations for errors the user sees in a message box.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs one event handler the way the application does: an error that escapes it is shown
// in a message box (Application.OnException) and the program goes on.
void DispatchEvent(const std::function<void()>& handler);

// The application object: its title is the caption of every message box.
class TApplication {
public:
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& value);
    std::function<void()> OnTitleChange;
    // Shows an error that escaped an event handler; unset: the error is dropped.
    std::function<void(const std::string& message)> OnException;

private:
    std::string FTitle;
};
extern TApplication Application;

class TControl : public TObject {
public:
    explicit TControl(std::string name) : Name(std::move(name)) {}
    const std::string Name;  // the control's name in the form; objectName of its widget

    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool value);

    // The one observer; src/ui binds it to update the widget.
    TNotice<> OnChange;

protected:
    void Changed() const {
        if (OnChange) OnChange();
    }

private:
    bool FEnabled = true;
};

class TButton : public TControl {
public:
    TButton(std::string name, std::string caption) : TControl(std::move(name)), FCaption(std::move(caption)) {}
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& value);
    std::function<void(TObject* Sender)> OnClick;
    // What a press of the widget does: the handler, with errors shown as the application shows them.
    void Click();

private:
    std::string FCaption;
};

class TPanel : public TControl {
public:
    TPanel(std::string name, int height) : TControl(std::move(name)), FHeight(height) {}
    int Height() const { return FHeight; }
    void SetHeight(int value);

private:
    int FHeight;
};

class TTabSheet : public TControl {
public:
    TTabSheet(std::string name, std::string caption) : TControl(std::move(name)), Caption(std::move(caption)) {}
    const std::string Caption;
};

class TPageControl : public TControl {
public:
    using TControl::TControl;
    int ActivePageIndex() const { return FActivePageIndex; }
    void SetActivePageIndex(int value);

private:
    int FActivePageIndex = 0;
};

class TComboBox : public TControl {
public:
    // csDropDownList: a choice among the items, no free text; csDropDown: editable.
    enum TStyle { csDropDown, csDropDownList };
    TComboBox(std::string name, TStyle style) : TControl(std::move(name)), Style(style) {}
    const TStyle Style;

    const std::vector<std::string>& Items() const { return FItems; }
    void AddItem(const std::string& item);
    // The first item equal to text without regard to letter case (Windows-1251), or -1.
    int IndexOf(const std::string& text) const;

    int ItemIndex() const { return FItemIndex; }
    // Selects the item and shows its text; an index outside the items selects nothing and,
    // as the list control does, leaves the text as it is unless the index is -1.
    void SetItemIndex(int value);
    const std::string& Text() const { return FText; }
    // What the user typed (or the program set): the selection follows an equal item.
    void SetText(const std::string& value);

private:
    std::vector<std::string> FItems;
    int FItemIndex = -1;
    std::string FText;
};

// A table of text cells with fixed header rows and columns. Cells outside the table read
// as empty and ignore writes; shrinking the table drops the cells beyond it.
class TStringGrid : public TControl {
public:
    TStringGrid(std::string name, int colCount, int rowCount, int fixedCols, int fixedRows);

    int ColCount() const { return FColCount; }
    int RowCount() const { return FRowCount; }
    void SetRowCount(int value);  // at least 1
    int FixedCols() const { return FFixedCols; }
    int FixedRows() const { return FFixedRows; }

    const std::string& Cells(int col, int row) const;
    void SetCells(int col, int row, const std::string& value);

    int ColWidths(int col) const;
    void SetColWidths(int col, int value);
    int DefaultRowHeight() const { return FDefaultRowHeight; }
    void SetDefaultRowHeight(int value);

    // The selected cell; a fixed row or column is never selected.
    int Row() const { return FRow; }
    int Col() const { return FCol; }
    void SetRow(int value);
    void SetCol(int value);

    // Editing options of the widget.
    bool Editing = true;       // cells editable, editor always shown
    bool RowMoving = false;    // rows can be dragged to other places

    // OnSetEditText: the user changed a cell's text; the grid has stored it already.
    std::function<void(TObject* Sender, int ACol, int ARow, const std::string& Value)> OnSetEditText;
    // What the widget calls for each change the user makes to a cell.
    void EditText(int col, int row, const std::string& value);
    // What the widget calls when the user drags a row from one place to another.
    void MoveRow(int from, int to);

    // Finer notice for the widget: a single cell changed (OnChange covers everything else).
    TNotice<int, int> OnCellChange;

    // Holds back the notices while many cells change; one OnChange follows at its end.
    class TUpdate {
    public:
        explicit TUpdate(TStringGrid& grid) : FGrid(grid) { ++FGrid.FUpdating; }
        ~TUpdate();
        TUpdate(const TUpdate&) = delete;
        TUpdate& operator=(const TUpdate&) = delete;

    private:
        TStringGrid& FGrid;
    };

private:
    void Notify();
    void NotifyCell(int col, int row);
    int FUpdating = 0;
    bool FPending = false;
    int FColCount, FRowCount, FFixedCols, FFixedRows;
    std::vector<std::vector<std::string>> FCells;  // [row][col]
    std::vector<int> FColWidths;
    int FDefaultRowHeight = 24;
    int FRow, FCol;
};

// The window. Heights are in the designed pixels; the frame (title bar and borders) lies
// between the window's height and its client height.
class TForm : public TControl {
public:
    TForm(std::string name, int clientHeight, int frameHeight, int minHeight);

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& value);
    int Height() const { return FClientHeight + FFrameHeight; }
    void SetHeight(int value);
    int ClientHeight() const { return FClientHeight; }
    void SetClientHeight(int value);
    int FrameHeight() const { return FFrameHeight; }
    const int MinHeight;

protected:
    // Lets a form keep its aligned panels in step with its client height.
    virtual void Realign() {}

private:
    std::string FCaption;
    int FClientHeight;
    int FFrameHeight;
};

// The form library's timer: an interval of 0 never fires; enabling starts a full interval;
// setting the value a property already has changes nothing. Without a backend the timer
// only keeps track of whether it is armed and a test fires it by hand (Tick).
class TTimer;
class ITimerBackend {
public:
    virtual ~ITimerBackend() = default;
    // Start (or restart) a periodic interval for the timer; Stop ends it.
    virtual void Start(TTimer& timer, int intervalMs) = 0;
    virtual void Stop(TTimer& timer) = 0;
};

class TTimer : public TControl {
public:
    TTimer(std::string name, int interval, bool enabled);
    ~TTimer() override;

    int Interval() const { return FInterval; }
    void SetInterval(int value);
    // The control's Enabled is the timer's.
    void SetEnabled(bool value) override;

    // Binding the handler counts like the form library's: only a bound timer runs.
    void SetOnTimer(std::function<void(TObject* Sender)> handler);
    void SetBackend(ITimerBackend* backend);
    ITimerBackend* Backend() const { return FBackend; }
    // Runs the timer on the backend until the owner ends; then it only keeps track again.
    TBinding BindBackend(ITimerBackend& backend);

    // True while an interval runs: enabled, interval above 0 and a handler bound.
    bool Armed() const { return FArmed; }
    int ArmedInterval() const { return FArmed ? FInterval : 0; }
    // An interval has passed: the handler runs when the timer is armed. Returns whether it ran.
    bool Tick();
    // How many times the interval was (re)started: each start is a full interval.
    int Starts() const { return FStarts; }

private:
    void Update();
    std::function<void(TObject* Sender)> FOnTimer;
    int FInterval;
    bool FArmed = false;
    int FStarts = 0;
    ITimerBackend* FBackend = nullptr;
    class TBackendSlot : public TBindingSlot {
    public:
        explicit TBackendSlot(TTimer& timer) : FTimer(timer) {}
        using TBindingSlot::Disown;
        using TBindingSlot::Owned;

    private:
        void Empty() override { FTimer.SetBackend(nullptr); }
        TTimer& FTimer;
    };
    TBackendSlot FBackendSlot{*this};
};

}  // namespace tarnwick
