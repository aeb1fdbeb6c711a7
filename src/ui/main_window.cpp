#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "bot/main_frm.h"
#include "ui/about_box.h"
#include "ui/ansi_text.h"

namespace tarnwick {

namespace {

// The window's width as designed, frame included; also its minimum.
constexpr int kDesignedWidth = 230;

QFrame* Panel(const std::string& name, QWidget* parent, bool bevel) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromStdString(name));
    if (bevel) panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}

// The grid's fixed row is the view's horizontal header and its fixed column the vertical
// header, so neither scrolls with the data nor ever holds the selection; the view's cells
// are the data cells alone. The form's grids have at most one of each.
int FixedRows(const TStringGrid& model) { return std::min(1, model.FixedRows()); }
int FixedCols(const TStringGrid& model) { return std::min(1, model.FixedCols()); }
int ModelRow(const TStringGrid& model, int viewRow) { return viewRow + FixedRows(model); }
int ModelCol(const TStringGrid& model, int viewCol) { return viewCol + FixedCols(model); }

// The cell editor reports every keystroke to the grid, as the form library's editor does,
// and the grid's model is told again when the editor closes.
class TCellDelegate : public QStyledItemDelegate {
public:
    TCellDelegate(TStringGrid& model, QObject* parent) : QStyledItemDelegate(parent), FModel(model) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        const int col = ModelCol(FModel, index.column()), row = ModelRow(FModel, index.row());
        TStringGrid* model = &FModel;
        QObject::connect(editor, &QLineEdit::textEdited,
                         [model, col, row](const QString& text) { model->EditText(col, row, ToAnsi(text)); });
        return editor;
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        FModel.EditText(ModelCol(FModel, index.column()), ModelRow(FModel, index.row()),
                        ToAnsi(static_cast<QLineEdit*>(editor)->text()));
    }

private:
    TStringGrid& FModel;
};

void SetHeaderText(QTableWidget* view, Qt::Orientation orientation, int section, const QString& text) {
    const bool across = orientation == Qt::Horizontal;
    QTableWidgetItem* item = across ? view->horizontalHeaderItem(section) : view->verticalHeaderItem(section);
    if (!item) {
        item = new QTableWidgetItem(text);
        if (across)
            view->setHorizontalHeaderItem(section, item);
        else
            view->setVerticalHeaderItem(section, item);
    } else if (item->text() != text) {
        item->setText(text);
    }
}

// One cell of the model, wherever the view shows it: a header section or a data cell.
void ShowCell(QTableWidget* view, const TStringGrid& model, int col, int row) {
    const int fr = FixedRows(model), fc = FixedCols(model);
    const QString text = FromAnsi(model.Cells(col, row));
    if (row < fr) {
        if (col >= fc) SetHeaderText(view, Qt::Horizontal, col - fc, text);
    } else if (col < fc) {
        SetHeaderText(view, Qt::Vertical, row - fr, text);
    } else if (auto* item = view->item(row - fr, col - fc)) {
        // Leave an open editor alone: it is the source of this change.
        if (item->text() != text) item->setText(text);
    }
}

void FillGrid(QTableWidget* view, const TStringGrid& model) {
    QSignalBlocker block(view);
    const int fr = FixedRows(model), fc = FixedCols(model);
    view->setColumnCount(model.ColCount() - fc);
    view->setRowCount(model.RowCount() - fr);
    for (int c = fc; c < model.ColCount(); ++c)
        if (view->columnWidth(c - fc) != model.ColWidths(c)) view->setColumnWidth(c - fc, model.ColWidths(c));
    if (fc > 0 && view->verticalHeader()->width() != model.ColWidths(0))
        view->verticalHeader()->setFixedWidth(model.ColWidths(0));
    view->verticalHeader()->setDefaultSectionSize(model.DefaultRowHeight());
    view->horizontalHeader()->setFixedHeight(model.DefaultRowHeight());
    for (int c = fc; c < model.ColCount(); ++c)
        SetHeaderText(view, Qt::Horizontal, c - fc, fr > 0 ? FromAnsi(model.Cells(c, 0)) : QString());
    for (int r = fr; r < model.RowCount(); ++r)
        SetHeaderText(view, Qt::Vertical, r - fr, fc > 0 ? FromAnsi(model.Cells(0, r)) : QString());
    for (int r = fr; r < model.RowCount(); ++r)
        for (int c = fc; c < model.ColCount(); ++c) {
            auto* item = view->item(r - fr, c - fc);
            if (!item) {
                item = new QTableWidgetItem;
                view->setItem(r - fr, c - fc, item);
            }
            item->setText(FromAnsi(model.Cells(c, r)));
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (model.Editing) flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
        }
    view->setEnabled(model.Enabled());
    const int row = model.Row() - fr, col = model.Col() - fc;
    if (view->currentRow() != row || view->currentColumn() != col) view->setCurrentCell(row, col);
}

// Header sections keep their text 2 pixels from the border, as the form library draws a
// fixed cell, so the designed widths lose no more room than they did there.
class THeaderStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_HeaderMargin) return 2;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The fixed column is the vertical header, which Qt gives no handle for its width: its right
// border is dragged here like any column's, and the width goes to the grid's model.
class TFixedColumnSizer : public QObject {
public:
    TFixedColumnSizer(QHeaderView* header, TStringGrid& model) : QObject(header), FHeader(header), FModel(model) {
        header->viewport()->setMouseTracking(true);
        header->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int x = mouse->position().toPoint().x();
        QWidget* viewport = FHeader->viewport();
        const bool onBorder = x >= viewport->width() - kGrip && x <= viewport->width();
        switch (type) {
            case QEvent::MouseMove:
                if (FDragging) {
                    FModel.SetColWidths(0, std::max(kMinWidth, x + FGrabOffset));
                    return true;
                }
                if (onBorder) {
                    viewport->setCursor(Qt::SplitHCursor);
                    return true;
                }
                viewport->unsetCursor();
                return false;
            case QEvent::MouseButtonPress:
                if (mouse->button() != Qt::LeftButton || !onBorder) return false;
                FDragging = true;
                FGrabOffset = viewport->width() - x;
                return true;
            default:
                if (!FDragging) return false;
                FDragging = false;
                return true;
        }
    }

private:
    static constexpr int kGrip = 4;
    static constexpr int kMinWidth = 4;
    QHeaderView* FHeader;
    TStringGrid& FModel;
    bool FDragging = false;
    int FGrabOffset = 0;
};

}  // namespace

TMainWindow::TMainWindow(TMainFrm& frm) : QWidget(nullptr), FFrm(frm) {
    setObjectName("MainFrm");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(10);
    setFont(font);
    setMinimumWidth(kDesignedWidth);
    setMinimumHeight(std::max(0, frm.MinHeight - frm.FrameHeight()));
    move(993, 373);
    resize(kDesignedWidth, frm.ClientHeight());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The top row of buttons.
    QFrame* pTop = Panel(frm.pTop.Name, this, true);
    pTop->setFixedHeight(frm.pTop.Height());
    layout->addWidget(pTop);
    BindButton(frm.btnStartStop, pTop, {3, 3, 64, 21});
    BindButton(frm.btnOptions, pTop, {76, 3, 65, 21});
    BindButton(frm.Button1, pTop, {150, 3, 65, 21});

    // The options panel fills the rest.
    QFrame* pOptions = Panel(frm.pOptions.Name, this, true);
    // It may shrink to nothing: collapsed, the window shows the top row alone.
    pOptions->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    pOptions->setMinimumHeight(0);
    layout->addWidget(pOptions, 1);
    auto* options = new QVBoxLayout(pOptions);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(0);

    FPages = new QTabWidget(pOptions);
    FPages->setObjectName(QString::fromStdString(frm.PageControl1.Name));
    options->addWidget(FPages, 1);
    auto* tsPoints = new QWidget;
    tsPoints->setObjectName(QString::fromStdString(frm.tsPoints.Name));
    auto* pointsLayout = new QVBoxLayout(tsPoints);
    pointsLayout->setContentsMargins(0, 0, 0, 0);
    pointsLayout->addWidget(BindGrid(frm.Grid, tsPoints));
    FPages->addTab(tsPoints, FromAnsi(frm.tsPoints.Caption));

    auto* tabSheet1 = new QWidget;
    tabSheet1->setObjectName(QString::fromStdString(frm.TabSheet1.Name));
    auto* priorLayout = new QVBoxLayout(tabSheet1);
    priorLayout->setContentsMargins(0, 0, 0, 0);
    priorLayout->setSpacing(0);
    priorLayout->addWidget(BindGrid(frm.GridPrior, tabSheet1), 1);
    QFrame* panel1 = Panel(frm.Panel1.Name, tabSheet1, false);
    panel1->setFixedHeight(frm.Panel1.Height());
    priorLayout->addWidget(panel1);
    QPushButton* add = BindButton(frm.btnAddRow, panel1, {2, 3, 16, 17});
    QPushButton* del = BindButton(frm.btnDelRow, panel1, {22, 3, 16, 17});
    QFont addFont = font;
    addFont.setPixelSize(16);
    add->setFont(addFont);
    addFont.setPixelSize(15);
    del->setFont(addFont);
    FPages->addTab(tabSheet1, FromAnsi(frm.TabSheet1.Caption));
    FPages->setCurrentIndex(frm.PageControl1.ActivePageIndex());
    connect(FPages, &QTabWidget::currentChanged, this, [this](int index) { FFrm.PageControl1.SetActivePageIndex(index); });
    FBindings.push_back(
        frm.PageControl1.OnChange.Bind([this] { FPages->setCurrentIndex(FFrm.PageControl1.ActivePageIndex()); }));

    QFrame* panel2 = Panel(frm.Panel2.Name, pOptions, false);
    panel2->setFixedHeight(frm.Panel2.Height());
    options->addWidget(panel2);
    BindCombo(frm.cbProf, panel2, {20, 9, 180, 21});
    BindCombo(frm.cbInterfaces, panel2, {20, 39, 181, 21});

    QFrame* panel3 = Panel(frm.Panel3.Name, pOptions, false);
    panel3->setFixedHeight(frm.Panel3.Height());
    options->addWidget(panel3);
    BindButton(frm.btnSave, panel3, {39, 6, 61, 20});
    BindButton(frm.btnCancel, panel3, {117, 6, 60, 20});

    FBindings.push_back(frm.OnChange.Bind([this] { SyncForm(); }));
    FBindings.push_back(frm.TimerMain.BindBackend(FTimers));
    FBindings.push_back(frm.TimerSrez.BindBackend(FTimers));
    FBindings.push_back(frm.ShowAboutBox.Bind([this] { ShowAboutBox(this, FFrm.Env.ProgramPath); }));
    // Keys reach the window before its controls (hot keys).
    qApp->installEventFilter(this);
    SyncForm();
}

TMainWindow::~TMainWindow() { qApp->removeEventFilter(this); }

void TMainWindow::ShowForm() {
    TCreateParams params;
    FFrm.CreateParams(params);
    winId();  // the native window exists from here on
    if (OnNativeWindowCreated) OnNativeWindowCreated(this, params.WinClassName);
    show();
}

QPushButton* TMainWindow::BindButton(TButton& model, QWidget* parent, QRect geometry) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromStdString(model.Name));
    button->setGeometry(geometry);
    auto sync = [button, &model] {
        button->setText(FromAnsi(model.Caption()));
        button->setEnabled(model.Enabled());
    };
    FBindings.push_back(model.OnChange.Bind(sync));
    sync();
    connect(button, &QPushButton::clicked, this, [&model] { model.Click(); });
    return button;
}

QComboBox* TMainWindow::BindCombo(TComboBox& model, QWidget* parent, QRect geometry) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromStdString(model.Name));
    box->setGeometry(geometry);
    box->setEditable(model.Style == TComboBox::csDropDown);
    box->setInsertPolicy(QComboBox::NoInsert);
    auto sync = [box, &model] {
        QSignalBlocker block(box);
        QStringList items;
        for (const std::string& item : model.Items()) items << FromAnsi(item);
        QStringList shown;
        for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
        if (shown != items) {
            box->clear();
            box->addItems(items);
        }
        box->setCurrentIndex(model.ItemIndex());
        if (box->isEditable() && box->currentText() != FromAnsi(model.Text())) box->setEditText(FromAnsi(model.Text()));
        box->setEnabled(model.Enabled());
    };
    FBindings.push_back(model.OnChange.Bind(sync));
    sync();
    connect(box, &QComboBox::activated, this, [&model](int index) { model.SetItemIndex(index); });
    if (box->isEditable())
        connect(box, &QComboBox::editTextChanged, this, [&model](const QString& text) { model.SetText(ToAnsi(text)); });
    return box;
}

QTableWidget* TMainWindow::BindGrid(TStringGrid& model, QWidget* parent) {
    auto* view = new QTableWidget(parent);
    view->setObjectName(QString::fromStdString(model.Name));
    const int fr = FixedRows(model), fc = FixedCols(model);
    auto* headerStyle = new THeaderStyle;
    headerStyle->setParent(view);
    QHeaderView* across = view->horizontalHeader();
    QHeaderView* down = view->verticalHeader();
    for (QHeaderView* header : {across, down}) {
        header->setStyle(headerStyle);
        // Qt gives headers a font of their own; fixed cells have the form's.
        header->setFont(font());
        header->setMinimumSectionSize(4);
        header->setTextElideMode(Qt::ElideNone);
        header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // A click on a fixed cell selects nothing: the selection stays on a data cell.
        header->setSectionsClickable(false);
        header->setHighlightSections(false);
    }
    view->setCornerButtonEnabled(false);
    across->setVisible(fr > 0);
    across->setSectionResizeMode(QHeaderView::Interactive);
    down->setSectionResizeMode(QHeaderView::Fixed);
    view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    view->setTextElideMode(Qt::ElideNone);
    view->setEditTriggers(QAbstractItemView::AllEditTriggers);
    view->setItemDelegate(new TCellDelegate(model, view));
    if (fc > 0) {
        new TFixedColumnSizer(down, model);
    } else if (model.RowMoving) {
        // Rows are dragged by a narrow handle at their left; the model moves the row and the view follows.
        down->setSectionsMovable(true);
        down->setFixedWidth(8);
        connect(down, &QHeaderView::sectionMoved, this, [down, &model, fr](int, int from, int to) {
            QSignalBlocker block(down);
            down->moveSection(to, from);
            model.MoveRow(from + fr, to + fr);
        });
    } else {
        down->hide();
    }
    FBindings.push_back(model.OnChange.Bind([view, &model] { FillGrid(view, model); }));
    FBindings.push_back(model.OnCellChange.Bind([view, &model](int col, int row) {
        QSignalBlocker block(view);
        ShowCell(view, model, col, row);
    }));
    FillGrid(view, model);
    // The designed widths were made for a narrower font than the desktop's: a column whose
    // header text would be cut off starts wide enough to show it.
    if (fr > 0) {
        const int margins = 2 * headerStyle->pixelMetric(QStyle::PM_HeaderMargin, nullptr, across);
        for (int c = fc; c < model.ColCount(); ++c) {
            const int need = across->fontMetrics().horizontalAdvance(FromAnsi(model.Cells(c, 0))) + margins;
            if (model.ColWidths(c) < need) model.SetColWidths(c, need);
        }
    }
    connect(view, &QTableWidget::currentCellChanged, this, [&model, fr, fc](int row, int col, int, int) {
        if (row >= 0) model.SetRow(row + fr);
        if (col >= 0) model.SetCol(col + fc);
    });
    connect(across, &QHeaderView::sectionResized, this,
            [&model, fc](int col, int, int size) { model.SetColWidths(col + fc, size); });
    return view;
}

void TMainWindow::SyncForm() {
    if (FSyncing) return;
    FSyncing = true;
    setWindowTitle(FromAnsi(FFrm.Caption()));
    if (height() != FFrm.ClientHeight()) resize(width(), FFrm.ClientHeight());
    FSyncing = false;
}

// The designed width, like the minimum, is the window's outer width: the frame that the
// window system draws is known only once the window is shown (and again when it changes).
void TMainWindow::FitOuterWidth() {
    const int frame = frameGeometry().width() - width();
    if (frame == FFrameWidth || frame < 0) return;
    const bool designed = width() == kDesignedWidth - FFrameWidth;
    FFrameWidth = frame;
    setMinimumWidth(std::max(0, kDesignedWidth - frame));
    if (designed) resize(kDesignedWidth - frame, height());
}

void TMainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FitOuterWidth();
}

void TMainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    FitOuterWidth();
}

void TMainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!FSyncing) FFrm.SetClientHeight(height());
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    DispatchEvent([this] { FFrm.FormClose(&FFrm); });
    event->accept();
}

// The window sees every key first (at its first delivery, to the focused widget, or to the
// window itself when nothing has the focus); the key then goes on to that widget as usual.
bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        QWidget* focus = QApplication::focusWidget();
        QWidget* target = focus && focus->window() == this ? focus : this;
        if (watched == target) KeyDown(static_cast<QKeyEvent*>(event));
    }
    return QWidget::eventFilter(watched, event);
}

uint16_t VirtualKeyCode(const QKeyEvent& event) {
    // The letter and digit keys by their place on the keyboard (X keycodes of the evdev
    // driver), so Ctrl+Q is the same key under a Cyrillic layout too.
    static const char kRow[] = "1234567890";
    static const char kLetters[] = "QWERTYUIOPASDFGHJKLZXCVBNM";
    static const int kLetterCodes[] = {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 38, 39, 40,
                                       41, 42, 43, 44, 45, 46, 52, 53, 54, 55, 56, 57, 58};
    quint32 scan = event.nativeScanCode();
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (scan >= 10 && scan <= 19) return static_cast<uint16_t>(kRow[scan - 10]);
        for (int i = 0; i < 26; ++i)
            if (static_cast<int>(scan) == kLetterCodes[i]) return static_cast<uint16_t>(kLetters[i]);
    }
    int key = event.key();
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<uint16_t>(key);
    return static_cast<uint16_t>(event.nativeVirtualKey() & 0xFFFF);
}

bool TMainWindow::KeyDown(QKeyEvent* event) {
    TShiftState shift = 0;
    if (event->modifiers() & Qt::ShiftModifier) shift |= ssShift;
    if (event->modifiers() & Qt::AltModifier) shift |= ssAlt;
    if (event->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
    uint16_t code = VirtualKeyCode(*event);
    DispatchEvent([&] { FFrm.FormKeyDown(&FFrm, code, shift); });
    return false;
}

}  // namespace tarnwick
