#include "bot/controls.h"

#include <algorithm>

#include "text/cp1251.h"

namespace tarnwick {

TApplication Application;

void DispatchEvent(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        if (Application.OnException) Application.OnException(e.what());
    }
}

// ---- bindings ----------------------------------------------------------------------

TBindingSlot::~TBindingSlot() {
    if (FOwner) FOwner->FSlot = nullptr;
}

TBinding TBindingSlot::Owned() {
    Disown();
    return TBinding(*this);
}

void TBindingSlot::Disown() {
    if (FOwner) FOwner->FSlot = nullptr;
    FOwner = nullptr;
}

TBinding::TBinding(TBindingSlot& slot) : FSlot(&slot) { slot.FOwner = this; }

TBinding::TBinding(TBinding&& other) noexcept : FSlot(other.FSlot) {
    other.FSlot = nullptr;
    if (FSlot) FSlot->FOwner = this;
}

TBinding& TBinding::operator=(TBinding&& other) noexcept {
    if (this != &other) {
        Reset();
        FSlot = other.FSlot;
        other.FSlot = nullptr;
        if (FSlot) FSlot->FOwner = this;
    }
    return *this;
}

// The link goes first, so that the place's own emptying (a timer's SetBackend) finds no owner.
void TBinding::Reset() {
    TBindingSlot* slot = FSlot;
    if (!slot) return;
    FSlot = nullptr;
    slot->FOwner = nullptr;
    slot->Empty();
}

void TApplication::SetTitle(const std::string& value) {
    if (FTitle == value) return;
    FTitle = value;
    if (OnTitleChange) OnTitleChange();
}

void TControl::SetEnabled(bool value) {
    if (FEnabled == value) return;
    FEnabled = value;
    Changed();
}

void TButton::SetCaption(const std::string& value) {
    if (FCaption == value) return;
    FCaption = value;
    Changed();
}

void TButton::Click() {
    if (OnClick) DispatchEvent([this] { OnClick(this); });
}

void TPanel::SetHeight(int value) {
    value = std::max(0, value);
    if (FHeight == value) return;
    FHeight = value;
    Changed();
}

void TPageControl::SetActivePageIndex(int value) {
    if (FActivePageIndex == value) return;
    FActivePageIndex = value;
    Changed();
}

// ---- combo box ---------------------------------------------------------------------

void TComboBox::AddItem(const std::string& item) {
    FItems.push_back(item);
    Changed();
}

int TComboBox::IndexOf(const std::string& text) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (AnsiSameText(FItems[i], text)) return static_cast<int>(i);
    return -1;
}

void TComboBox::SetItemIndex(int value) {
    if (value >= 0 && value < static_cast<int>(FItems.size())) {
        if (FItemIndex == value && FText == FItems[value]) return;
        FItemIndex = value;
        FText = FItems[value];
    } else {
        if (FItemIndex == -1 && (value != -1 || FText.empty())) return;
        FItemIndex = -1;
        if (value == -1) FText.clear();
    }
    Changed();
}

void TComboBox::SetText(const std::string& value) {
    int index = -1;
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] == value) {
            index = static_cast<int>(i);
            break;
        }
    // A list without free text shows only its items.
    if (Style == csDropDownList && index < 0) return;
    if (FText == value && FItemIndex == index) return;
    FText = value;
    FItemIndex = index;
    Changed();
}

// ---- string grid -------------------------------------------------------------------

TStringGrid::TStringGrid(std::string name, int colCount, int rowCount, int fixedCols, int fixedRows)
    : TControl(std::move(name)),
      FColCount(std::max(1, colCount)),
      FRowCount(std::max(1, rowCount)),
      FFixedCols(fixedCols),
      FFixedRows(fixedRows),
      FColWidths(FColCount, 64),
      FRow(std::min(fixedRows, FRowCount - 1)),
      FCol(std::min(fixedCols, FColCount - 1)) {
    FCells.assign(FRowCount, std::vector<std::string>(FColCount));
}

void TStringGrid::SetRowCount(int value) {
    value = std::max(1, value);
    if (value == FRowCount) return;
    FRowCount = value;
    FCells.resize(value, std::vector<std::string>(FColCount));
    FRow = std::min(FRow, value - 1);
    Notify();
}

const std::string& TStringGrid::Cells(int col, int row) const {
    static const std::string empty;
    if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return empty;
    return FCells[row][col];
}

void TStringGrid::SetCells(int col, int row, const std::string& value) {
    if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return;
    if (FCells[row][col] == value) return;
    FCells[row][col] = value;
    NotifyCell(col, row);
}

int TStringGrid::ColWidths(int col) const {
    return col >= 0 && col < FColCount ? FColWidths[col] : 0;
}

void TStringGrid::SetColWidths(int col, int value) {
    if (col < 0 || col >= FColCount || FColWidths[col] == value) return;
    FColWidths[col] = value;
    Notify();
}

void TStringGrid::SetDefaultRowHeight(int value) {
    if (FDefaultRowHeight == value) return;
    FDefaultRowHeight = value;
    Notify();
}

// A fixed cell never holds the selection: "-" then always works on a data row, whatever
// header cell the user clicked last.
void TStringGrid::SetRow(int value) {
    if (value < FFixedRows || value >= FRowCount || value == FRow) return;
    FRow = value;
    Notify();
}

void TStringGrid::SetCol(int value) {
    if (value < FFixedCols || value >= FColCount || value == FCol) return;
    FCol = value;
    Notify();
}

void TStringGrid::EditText(int col, int row, const std::string& value) {
    if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return;
    SetCells(col, row, value);
    if (OnSetEditText) DispatchEvent([&] { OnSetEditText(this, col, row, value); });
}

void TStringGrid::MoveRow(int from, int to) {
    if (from < FFixedRows || to < FFixedRows || from >= FRowCount || to >= FRowCount || from == to) return;
    auto moved = std::move(FCells[from]);
    FCells.erase(FCells.begin() + from);
    FCells.insert(FCells.begin() + to, std::move(moved));
    if (FRow == from) FRow = to;
    Notify();
}

void TStringGrid::Notify() {
    if (FUpdating > 0)
        FPending = true;
    else
        Changed();
}

void TStringGrid::NotifyCell(int col, int row) {
    if (FUpdating > 0)
        FPending = true;
    else if (OnCellChange)
        OnCellChange(col, row);
    else
        Changed();
}

TStringGrid::TUpdate::~TUpdate() {
    if (--FGrid.FUpdating == 0 && FGrid.FPending) {
        FGrid.FPending = false;
        FGrid.Changed();
    }
}

// ---- form --------------------------------------------------------------------------

TForm::TForm(std::string name, int clientHeight, int frameHeight, int minHeight)
    : TControl(std::move(name)), MinHeight(minHeight), FClientHeight(clientHeight), FFrameHeight(frameHeight) {}

void TForm::SetCaption(const std::string& value) {
    if (FCaption == value) return;
    FCaption = value;
    Changed();
}

void TForm::SetHeight(int value) { SetClientHeight(value - FFrameHeight); }

void TForm::SetClientHeight(int value) {
    value = std::max(value, MinHeight - FFrameHeight);
    value = std::max(value, 0);
    if (value == FClientHeight) return;
    FClientHeight = value;
    Realign();
    Changed();
}

// ---- timer -------------------------------------------------------------------------

TTimer::TTimer(std::string name, int interval, bool enabled) : TControl(std::move(name)), FInterval(interval) {
    TControl::SetEnabled(enabled);
}

TTimer::~TTimer() {
    if (FBackend && FArmed) FBackend->Stop(*this);
}

void TTimer::SetInterval(int value) {
    if (value == FInterval) return;
    FInterval = value;
    Update();
}

void TTimer::SetEnabled(bool value) {
    if (value == Enabled()) return;
    TControl::SetEnabled(value);
    Update();
}

void TTimer::SetOnTimer(std::function<void(TObject* Sender)> handler) {
    FOnTimer = std::move(handler);
    Update();
}

void TTimer::SetBackend(ITimerBackend* backend) {
    FBackendSlot.Disown();
    if (FBackend && FArmed) FBackend->Stop(*this);
    FBackend = backend;
    FArmed = false;
    Update();
}

TBinding TTimer::BindBackend(ITimerBackend& backend) {
    SetBackend(&backend);
    return FBackendSlot.Owned();
}

void TTimer::Update() {
    if (FBackend && FArmed) FBackend->Stop(*this);
    FArmed = Enabled() && FInterval > 0 && FOnTimer;
    if (FArmed) {
        ++FStarts;
        if (FBackend) FBackend->Start(*this, FInterval);
    }
    Changed();
}

bool TTimer::Tick() {
    if (!FArmed) return false;
    DispatchEvent([this] { FOnTimer(this); });
    return true;
}

}  // namespace tarnwick
