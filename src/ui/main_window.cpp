#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "bot/main_frm.h"
#include "text/cp1251.h"
#include "ui/about_box.h"

namespace tarnwick {

namespace {

QString FromAnsi(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }
std::string ToAnsi(const QString& text) { return Utf8ToCp1251(text.toStdString()); }

QFrame* Panel(const std::string& name, QWidget* parent, bool bevel) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromStdString(name));
    if (bevel) panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}

// The cell editor reports every keystroke to the grid, as the form library's editor does,
// and the grid's model is told again when the editor closes.
class TCellDelegate : public QStyledItemDelegate {
public:
    TCellDelegate(TStringGrid& model, QObject* parent) : QStyledItemDelegate(parent), FModel(model) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        int col = index.column(), row = index.row();
        TStringGrid* model = &FModel;
        QObject::connect(editor, &QLineEdit::textEdited,
                         [model, col, row](const QString& text) { model->EditText(col, row, ToAnsi(text)); });
        return editor;
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        FModel.EditText(index.column(), index.row(), ToAnsi(static_cast<QLineEdit*>(editor)->text()));
    }

private:
    TStringGrid& FModel;
};

void FillGrid(QTableWidget* view, const TStringGrid& model) {
    QSignalBlocker block(view);
    view->setColumnCount(model.ColCount());
    view->setRowCount(model.RowCount());
    for (int c = 0; c < model.ColCount(); ++c) view->setColumnWidth(c, model.ColWidths(c));
    view->verticalHeader()->setDefaultSectionSize(model.DefaultRowHeight());
    if (!view->verticalHeader()->isHidden())
        for (int r = 0; r < model.RowCount(); ++r)
            if (!view->verticalHeaderItem(r)) view->setVerticalHeaderItem(r, new QTableWidgetItem(QString()));
    const QBrush fixed = view->palette().button();
    for (int r = 0; r < model.RowCount(); ++r)
        for (int c = 0; c < model.ColCount(); ++c) {
            auto* item = view->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                view->setItem(r, c, item);
            }
            item->setText(FromAnsi(model.Cells(c, r)));
            bool isFixed = r < model.FixedRows() || c < model.FixedCols();
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (!isFixed && model.Editing) flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
            if (isFixed) item->setBackground(fixed);
        }
    view->setEnabled(model.Enabled());
    if (view->currentRow() != model.Row() || view->currentColumn() != model.Col())
        view->setCurrentCell(model.Row(), model.Col());
}

}  // namespace

TMainWindow::TMainWindow(TMainFrm& frm) : QWidget(nullptr), FFrm(frm) {
    setObjectName("MainFrm");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(10);
    setFont(font);
    setMinimumWidth(230);
    setMinimumHeight(std::max(0, frm.MinHeight - frm.FrameHeight()));
    move(993, 373);
    resize(230, frm.ClientHeight());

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
    frm.PageControl1.OnChange = [this] { FPages->setCurrentIndex(FFrm.PageControl1.ActivePageIndex()); };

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

    frm.OnChange = [this] { SyncForm(); };
    frm.TimerMain.SetBackend(&FTimers);
    frm.TimerSrez.SetBackend(&FTimers);
    frm.ShowAboutBox = [this] { ShowAboutBox(this, FFrm.Env.ProgramPath); };
    // Keys reach the window before its controls (hot keys).
    qApp->installEventFilter(this);
    SyncForm();
}

TMainWindow::~TMainWindow() {
    qApp->removeEventFilter(this);
    FFrm.TimerMain.SetBackend(nullptr);
    FFrm.TimerSrez.SetBackend(nullptr);
    FFrm.OnChange = nullptr;
    FFrm.ShowAboutBox = nullptr;
    FFrm.PageControl1.OnChange = nullptr;
    for (TControl* c : std::initializer_list<TControl*>{&FFrm.btnStartStop, &FFrm.btnOptions, &FFrm.Button1,
                                                       &FFrm.btnSave, &FFrm.btnCancel, &FFrm.btnAddRow,
                                                       &FFrm.btnDelRow, &FFrm.cbProf, &FFrm.cbInterfaces,
                                                       &FFrm.Grid, &FFrm.GridPrior})
        c->OnChange = nullptr;
    FFrm.Grid.OnCellChange = nullptr;
    FFrm.GridPrior.OnCellChange = nullptr;
}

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
    model.OnChange = sync;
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
    model.OnChange = sync;
    sync();
    connect(box, &QComboBox::activated, this, [&model](int index) { model.SetItemIndex(index); });
    if (box->isEditable())
        connect(box, &QComboBox::editTextChanged, this, [&model](const QString& text) { model.SetText(ToAnsi(text)); });
    return box;
}

QTableWidget* TMainWindow::BindGrid(TStringGrid& model, QWidget* parent) {
    auto* view = new QTableWidget(parent);
    view->setObjectName(QString::fromStdString(model.Name));
    view->horizontalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->horizontalHeader()->setMinimumSectionSize(4);
    view->verticalHeader()->setMinimumSectionSize(4);
    view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    view->setTextElideMode(Qt::ElideNone);
    view->setEditTriggers(QAbstractItemView::AllEditTriggers);
    view->setItemDelegate(new TCellDelegate(model, view));
    // Rows are dragged by a narrow handle at their left; the model moves the row and the view follows.
    if (model.RowMoving) {
        view->verticalHeader()->setSectionsMovable(true);
        view->verticalHeader()->setFixedWidth(8);
        connect(view->verticalHeader(), &QHeaderView::sectionMoved, this,
                [view, &model](int, int from, int to) {
                    QSignalBlocker block(view->verticalHeader());
                    view->verticalHeader()->moveSection(to, from);
                    model.MoveRow(from, to);
                });
    } else {
        view->verticalHeader()->hide();
    }
    model.OnChange = [view, &model] { FillGrid(view, model); };
    model.OnCellChange = [view, &model](int col, int row) {
        QSignalBlocker block(view);
        if (auto* item = view->item(row, col)) {
            const QString text = FromAnsi(model.Cells(col, row));
            // Leave an open editor alone: it is the source of this change.
            if (item->text() != text) item->setText(text);
        }
    };
    FillGrid(view, model);
    connect(view, &QTableWidget::currentCellChanged, this, [&model](int row, int col, int, int) {
        if (row >= 0) model.SetRow(row);
        if (col >= 0) model.SetCol(col);
    });
    connect(view->horizontalHeader(), &QHeaderView::sectionResized, this,
            [&model](int col, int, int size) { model.SetColWidths(col, size); });
    return view;
}

void TMainWindow::SyncForm() {
    if (FSyncing) return;
    FSyncing = true;
    setWindowTitle(FromAnsi(FFrm.Caption()));
    if (height() != FFrm.ClientHeight()) resize(width(), FFrm.ClientHeight());
    FSyncing = false;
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
