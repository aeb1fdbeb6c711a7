// The main window's widgets on Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include "bot/file_version.h"
#include "text/cp1251.h"
#include "fakes.h"
#include "ui/about_box.h"
#include "ui/main_window.h"
#include "ui/qt_dialogs.h"

// Fontconfig keeps caches that it never frees; they are not ours to find.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace tarnwick::test {
namespace {

[[gnu::section(".note.tarnwick.version"), gnu::used, gnu::aligned(4)]] const auto kTestVersion =
    MakeVersionNote(1, 6, 0, 2, 1, 6, 0, 1, "FileVersion=1.6.0.2\0");

QApplication& App() {
    static int argc = 1;
    static char name[] = "ui_form_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        frm = std::make_unique<TMainFrm>(sys.Env());
        window = std::make_unique<TMainWindow>(*frm);
        window->show();
    }
    void TearDown() override {
        window.reset();
        frm.reset();
    }
    template <class W>
    W* Find(const char* name) {
        W* w = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    FakeSystem sys;
    std::unique_ptr<TMainFrm> frm;
    std::unique_ptr<TMainWindow> window;
};

TEST_F(FormTest, EveryControlIsThereByItsName) {
    EXPECT_EQ(window->objectName(), "MainFrm");
    for (const char* name : {"pTop", "pOptions", "Panel1", "Panel2", "Panel3", "tsPoints", "TabSheet1"})
        EXPECT_NE(window->findChild<QWidget*>(name), nullptr) << name;
    struct Button {
        const char* name;
        const char* caption;
    } buttons[] = {{"btnStartStop", "Старт"}, {"btnOptions", "Опции >>"}, {"Button1", "Версия"}, {"btnSave", "Записать"},
                   {"btnCancel", "Отмена"},   {"btnAddRow", "+"},          {"btnDelRow", "-"}};
    for (const Button& b : buttons) {
        auto* button = Find<QPushButton>(b.name);
        if (button) {
            EXPECT_EQ(button->text(), U(b.caption)) << b.name;
        }
    }
    auto* pages = Find<QTabWidget>("PageControl1");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(0), U("Координаты"));
    EXPECT_EQ(pages->tabText(1), U("Приоритеты"));
    EXPECT_EQ(pages->currentIndex(), 1);

    auto* prof = Find<QComboBox>("cbProf");
    ASSERT_NE(prof, nullptr);
    EXPECT_FALSE(prof->isEditable());
    EXPECT_EQ(prof->count(), 3);
    EXPECT_EQ(prof->currentText(), U("Травник"));
    auto* ifaces = Find<QComboBox>("cbInterfaces");
    ASSERT_NE(ifaces, nullptr);
    EXPECT_TRUE(ifaces->isEditable());
    EXPECT_EQ(ifaces->currentText(), "127.0.0.1 - [lo]");

    // The fixed header row and the points' fixed name column are the grids' headers; the
    // tables hold the data cells alone.
    auto* grid = Find<QTableWidget>("Grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->columnCount(), 2);
    EXPECT_EQ(grid->rowCount(), 12);
    EXPECT_EQ(grid->verticalHeaderItem(0)->text(), U("Север"));
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "X");
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "Y");
    EXPECT_EQ(grid->item(0, 0)->text(), "328");
    EXPECT_TRUE(grid->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(grid->verticalHeader()->width(), 80);
    EXPECT_EQ(grid->columnWidth(0), 50);
    EXPECT_EQ(grid->columnWidth(1), 47);
    auto* prior = Find<QTableWidget>("GridPrior");
    ASSERT_NE(prior, nullptr);
    EXPECT_EQ(prior->columnCount(), 5);
    EXPECT_EQ(prior->rowCount(), 1);
    EXPECT_EQ(prior->horizontalHeaderItem(4)->text(), U("Врем,с"));
    EXPECT_TRUE(prior->item(0, 0)->flags() & Qt::ItemIsEditable);  // no fixed column
    for (auto* view : {grid, prior}) {
        EXPECT_FALSE(view->horizontalHeader()->isHidden());
        EXPECT_EQ(view->horizontalHeader()->height(), 20);
        EXPECT_EQ(view->verticalHeader()->defaultSectionSize(), 20);
    }
}

TEST_F(FormTest, TheOptionsButtonOpensAndClosesThePanel) {
    auto* options = Find<QPushButton>("btnOptions");
    auto* pOptions = Find<QWidget>("pOptions");
    ASSERT_TRUE(options && pOptions);
    EXPECT_EQ(window->height(), 28);
    options->click();
    EXPECT_EQ(options->text(), U("Опции <<"));
    EXPECT_EQ(window->height(), frm->ClientHeight());
    EXPECT_EQ(frm->Height(), 430);
    EXPECT_GT(frm->pOptions.Height(), 0);
    options->click();
    EXPECT_EQ(options->text(), U("Опции >>"));
    EXPECT_EQ(window->height(), 28);
    // The user makes the collapsed window taller: the model sees the panel's new height.
    window->resize(window->width(), 100);
    EXPECT_EQ(frm->pOptions.Height(), 72);
    options->click();
    EXPECT_EQ(window->height(), 28);
    EXPECT_EQ(options->text(), U("Опции >>"));
}

TEST_F(FormTest, DisablingReachesTheSettingsWidgetsOnly) {
    frm->SetControlsEnabled(false);
    for (const char* name : {"Grid", "cbProf", "cbInterfaces", "btnSave", "btnCancel", "GridPrior", "btnAddRow", "btnDelRow"})
        EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
    for (const char* name : {"btnStartStop", "btnOptions", "Button1", "PageControl1"})
        EXPECT_TRUE(Find<QWidget>(name)->isEnabled()) << name;
    frm->SetControlsEnabled(true);
    for (const char* name : {"Grid", "cbProf", "cbInterfaces", "btnSave", "btnCancel", "GridPrior", "btnAddRow", "btnDelRow"})
        EXPECT_TRUE(Find<QWidget>(name)->isEnabled()) << name;
}

TEST_F(FormTest, EditsReachTheModelsAndBack) {
    auto* prof = Find<QComboBox>("cbProf");
    emit prof->activated(2);
    EXPECT_EQ(frm->cbProf.Text(), Utf8ToCp1251("Рыбак"));
    auto* ifaces = Find<QComboBox>("cbInterfaces");
    ifaces->setEditText(U("10.0.0.9 мой"));
    EXPECT_EQ(frm->cbInterfaces.Text(), Utf8ToCp1251("10.0.0.9 мой"));
    EXPECT_EQ(frm->cbInterfaces.ItemIndex(), -1);

    // A cell typed in the points grid rebuilds the points list at each keystroke.
    auto* grid = Find<QTableWidget>("Grid");
    grid->setCurrentCell(0, 0);
    QApplication::processEvents();
    grid->editItem(grid->item(0, 0));
    auto* editor = grid->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("");
    emit editor->textEdited("4");
    EXPECT_EQ(frm->FPoints[0], Utf8ToCp1251("Север=4,219"));
    emit editor->textEdited("42");
    EXPECT_EQ(frm->FPoints[0], Utf8ToCp1251("Север=42,219"));

    // The program's changes show in the widgets.
    frm->SetPriorityRow("1", "101", Utf8ToCp1251("Трава"), "5", "60");
    frm->btnAddRowClick(nullptr);
    auto* prior = Find<QTableWidget>("GridPrior");
    EXPECT_EQ(prior->rowCount(), 2);
    EXPECT_EQ(prior->item(0, 2)->text(), U("Трава"));
    frm->btnStartStop.SetEnabled(false);
    EXPECT_FALSE(Find<QPushButton>("btnStartStop")->isEnabled());
}

TEST_F(FormTest, RowsOfThePrioritiesMoveByDragging) {
    for (const char* key : {"a", "b", "c"}) frm->SetPriorityRow("p", key, "n", "1", "2");
    auto* prior = Find<QTableWidget>("GridPrior");
    prior->verticalHeader()->moveSection(2, 0);
    EXPECT_EQ(frm->GridPrior.Cells(1, 1), "c");
    EXPECT_EQ(frm->GridPrior.Cells(1, 2), "a");
    EXPECT_EQ(prior->item(0, 1)->text(), "c");
    EXPECT_EQ(prior->verticalHeader()->visualIndex(0), 0);
}

void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A drag with the left button from one point of a widget to another, in small steps.
void Drag(QWidget* w, QPoint from, QPoint to) {
    Mouse(w, QEvent::MouseMove, from, Qt::NoButton);
    Mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) Mouse(w, QEvent::MouseMove, from + (to - from) * i / 4, Qt::LeftButton);
    Mouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

void Click(QWidget* w, QPoint at) {
    Mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

class OpenFormTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        Find<QPushButton>("btnOptions")->click();
        QApplication::processEvents();
    }
};

// The header row, and the points' name column, stay where they are while the data scrolls.
TEST_F(OpenFormTest, FixedRowAndColumnNeverScrollAway) {
    for (int i = 0; i < 60; ++i) frm->SetPriorityRow("p", "k" + std::to_string(i), "n", "1", "2");
    auto* prior = Find<QTableWidget>("GridPrior");
    QApplication::processEvents();
    prior->scrollToBottom();
    QApplication::processEvents();
    EXPECT_GT(prior->rowAt(0), 30);  // the top of the table shows a row far down
    QHeaderView* header = prior->horizontalHeader();
    EXPECT_TRUE(header->isVisible());
    EXPECT_LE(header->geometry().bottom(), prior->viewport()->geometry().top());
    EXPECT_EQ(header->model()->headerData(3, Qt::Horizontal).toString(), U("Приор"));

    frm->PageControl1.SetActivePageIndex(0);
    auto* grid = Find<QTableWidget>("Grid");
    QApplication::processEvents();
    grid->setColumnWidth(0, 400);
    grid->scrollToBottom();
    QApplication::processEvents();
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_GT(grid->horizontalScrollBar()->value(), 0);
    EXPECT_TRUE(grid->verticalHeader()->isVisible());
    EXPECT_LE(grid->verticalHeader()->geometry().right(), grid->viewport()->geometry().left());
    EXPECT_EQ(grid->verticalHeaderItem(11)->text(), U("ВертСкролНиз"));
    EXPECT_TRUE(grid->horizontalHeader()->isVisible());
}

// Every column, the points' fixed one too, is resized by dragging its header's right
// border, and the grid's model learns the width. No header text starts cut off.
TEST_F(OpenFormTest, ColumnsResizeByDraggingTheHeaderBorder) {
    auto* prior = Find<QTableWidget>("GridPrior");
    QHeaderView* header = prior->horizontalHeader();
    for (int c = 0; c < 5; ++c) {
        const QString text = prior->horizontalHeaderItem(c)->text();
        EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(text) + 4) << text.toStdString();
        EXPECT_EQ(frm->GridPrior.ColWidths(c), header->sectionSize(c));
    }
    EXPECT_EQ(header->font(), prior->font());  // fixed cells in the form's font
    const int before = header->sectionSize(3);
    const int border = header->sectionViewportPosition(3) + before - 1;
    Drag(header->viewport(), {border, 10}, {border + 20, 10});
    EXPECT_EQ(header->sectionSize(3), before + 20);
    EXPECT_EQ(frm->GridPrior.ColWidths(3), before + 20);

    frm->PageControl1.SetActivePageIndex(0);
    auto* grid = Find<QTableWidget>("Grid");
    QApplication::processEvents();
    QHeaderView* names = grid->verticalHeader();
    ASSERT_EQ(names->width(), 80);
    Drag(names->viewport(), {79, 30}, {109, 30});
    EXPECT_EQ(frm->Grid.ColWidths(0), 110);
    EXPECT_EQ(names->width(), 110);
    Drag(grid->horizontalHeader()->viewport(), {49, 10}, {69, 10});
    EXPECT_EQ(frm->Grid.ColWidths(1), 70);
}

// A click on a header selects nothing and moves nothing; "-" removes the row that shows
// selected.
TEST_F(OpenFormTest, MinusRemovesTheRowThatShowsSelected) {
    for (const char* key : {"a", "b", "c"}) frm->SetPriorityRow("p", key, "n", "1", "2");
    auto* prior = Find<QTableWidget>("GridPrior");
    QApplication::processEvents();
    Click(prior->viewport(), prior->visualRect(prior->model()->index(1, 1)).center());
    EXPECT_EQ(frm->GridPrior.Row(), 2);
    QHeaderView* header = prior->horizontalHeader();
    EXPECT_FALSE(header->highlightSections());
    Click(header->viewport(), {header->sectionViewportPosition(2) + 5, 10});
    ASSERT_EQ(prior->selectedItems().size(), 1);
    EXPECT_EQ(prior->selectedItems()[0]->row(), 1);
    EXPECT_EQ(frm->GridPrior.Row(), 2);
    Find<QPushButton>("btnDelRow")->click();
    EXPECT_EQ(frm->GridPrior.RowCount(), 3);
    EXPECT_EQ(frm->GridPrior.Cells(1, 1), "a");
    EXPECT_EQ(frm->GridPrior.Cells(1, 2), "c");
    EXPECT_EQ(prior->rowCount(), 2);
    EXPECT_EQ(prior->item(1, 1)->text(), "c");
    // What shows selected now is the model's row again.
    ASSERT_FALSE(prior->selectedItems().isEmpty());
    EXPECT_EQ(prior->selectedItems()[0]->row() + 1, frm->GridPrior.Row());
    // The same on the points grid: a click on a name selects nothing.
    frm->PageControl1.SetActivePageIndex(0);
    auto* grid = Find<QTableWidget>("Grid");
    QApplication::processEvents();
    Click(grid->verticalHeader()->viewport(), {20, 30});
    for (QTableWidgetItem* item : grid->selectedItems()) EXPECT_EQ(item->row(), frm->Grid.Row() - 1);
}

TEST_F(OpenFormTest, WindowIsDesignedWidthWithItsFrame) {
    QApplication::processEvents();
    EXPECT_EQ(window->frameGeometry().width(), 230);
    EXPECT_EQ(window->minimumWidth(), window->width());
}

TEST_F(FormTest, TimersRunOnQt) {
    int ticks = 0;
    QEventLoop loop;
    frm->TimerSrez.SetOnTimer([&](TObject*) {
        ++ticks;
        frm->TimerSrez.SetEnabled(false);
        QTimer::singleShot(30, &loop, &QEventLoop::quit);  // time for a wrong second tick
    });
    frm->TimerSrez.SetInterval(5);
    frm->TimerSrez.SetEnabled(true);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(ticks, 1);
}

// A form can outlive its window: the window takes all of itself out of the models, and the
// form goes on changing without reaching for a widget that is gone.
TEST_F(FormTest, FormOutlivesItsWindow) {
    frm->btnOptions.Click();  // open: the grids show their cells
    window.reset();
    const TControl* controls[] = {
        frm.get(),       &frm->pTop,       &frm->btnStartStop, &frm->pOptions,    &frm->Panel3,
        &frm->btnSave,   &frm->btnCancel,  &frm->btnOptions,   &frm->TimerMain,   &frm->TimerSrez,
        &frm->PageControl1, &frm->tsPoints, &frm->Grid,        &frm->TabSheet1,   &frm->GridPrior,
        &frm->Panel1,    &frm->btnAddRow,  &frm->btnDelRow,    &frm->Panel2,      &frm->cbProf,
        &frm->cbInterfaces, &frm->Button1};
    for (const TControl* control : controls) EXPECT_FALSE(control->OnChange) << control->Name;
    EXPECT_FALSE(frm->Grid.OnCellChange);
    EXPECT_FALSE(frm->GridPrior.OnCellChange);
    EXPECT_FALSE(frm->ShowAboutBox);
    EXPECT_EQ(frm->TimerMain.Backend(), nullptr);
    EXPECT_EQ(frm->TimerSrez.Backend(), nullptr);

    // Each of these would reach a freed widget through a callback left behind.
    frm->btnOptions.Click();
    frm->SetControlsEnabled(false);
    frm->PageControl1.SetActivePageIndex(0);
    frm->cbProf.SetItemIndex(1);
    frm->cbInterfaces.SetText("none");
    frm->Grid.SetCells(1, 1, "7");
    frm->GridPrior.SetRowCount(5);
    frm->TimerSrez.SetEnabled(true);
    frm->Button1.Click();
    EXPECT_TRUE(frm->TimerSrez.Armed());
}

TEST_F(FormTest, KeysReachTheWindowFirstAndOnce) {
    sys.Desktop.Cursor = {12, 34};
    window->activateWindow();
    auto* grid = Find<QTableWidget>("Grid");
    frm->PageControl1.SetActivePageIndex(0);
    grid->setFocus();
    QApplication::processEvents();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, "q");
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), &press);
    EXPECT_EQ(sys.Dialogs.Messages, std::vector<std::string>{"X=12 Y=34"});
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q");
    QApplication::sendEvent(window.get(), &plain);
    EXPECT_EQ(sys.Dialogs.Messages.size(), 1u);
}

// Takes the links that the desktop's handler would open.
class TUrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> Opened;
    Q_INVOKABLE void Open(const QUrl& url) { Opened.push_back(url); }
};

TEST(AboutBox, VersionLabelAndLinks) {
    App();
    TUrlRecorder recorder;
    std::vector<QUrl>& opened = recorder.Opened;
    for (const char* scheme : {"https", "mailto"}) QDesktopServices::setUrlHandler(scheme, &recorder, "Open");
    {
        TAboutBox box(nullptr, "/proc/self/exe");
        EXPECT_EQ(box.windowTitle(), U("О программе"));
        EXPECT_EQ(box.size(), QSize(298, 175));
        // Panel1: a lowered outer bevel around a raised inner one.
        auto* panel = box.findChild<QWidget*>("Panel1");
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->geometry(), QRect(8, 6, 281, 124));
        const QImage look = panel->grab().toImage();
        const QPalette pal = panel->palette();
        const int y = look.height() / 2, x = look.width() / 2;
        EXPECT_EQ(look.pixelColor(0, y).rgb(), pal.color(QPalette::Dark).rgb());                   // outer, left
        EXPECT_EQ(look.pixelColor(x, 0).rgb(), pal.color(QPalette::Dark).rgb());                   // outer, top
        EXPECT_EQ(look.pixelColor(look.width() - 1, y).rgb(), pal.color(QPalette::Light).rgb());   // outer, right
        EXPECT_EQ(look.pixelColor(x, look.height() - 1).rgb(), pal.color(QPalette::Light).rgb());  // outer, bottom
        EXPECT_EQ(look.pixelColor(1, y).rgb(), pal.color(QPalette::Light).rgb());                  // inner, left
        EXPECT_EQ(look.pixelColor(x, 1).rgb(), pal.color(QPalette::Light).rgb());                  // inner, top
        EXPECT_EQ(look.pixelColor(look.width() - 2, y).rgb(), pal.color(QPalette::Dark).rgb());    // inner, right
        EXPECT_EQ(look.pixelColor(x, look.height() - 2).rgb(), pal.color(QPalette::Dark).rgb());   // inner, bottom
        EXPECT_EQ(box.findChild<QLabel*>("Version")->text(), U("Версия: 1.6.0.2"));
        EXPECT_EQ(box.findChild<QLabel*>("ProductName")->text(), "Tarnwick");
        EXPECT_TRUE(box.findChild<QPushButton*>("OKButton")->isDefault());
        box.lURLClick();
        box.lMailClick();
        TAboutBox other(nullptr, "/nonexistent");
        EXPECT_EQ(other.findChild<QLabel*>("Version")->text(), U("Версия: Unknown"));
    }
    for (const char* scheme : {"https", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl(kHomePage));
    EXPECT_EQ(opened[1], QUrl(QString("mailto:") + kMailAddress));
}

TEST_F(FormTest, VersionButtonShowsTheAboutBoxModally) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<TAboutBox*>(QApplication::activeModalWidget());
        seen = box != nullptr;
        if (box) box->findChild<QPushButton*>("OKButton")->click();
    });
    Find<QPushButton>("Button1")->click();
    EXPECT_TRUE(seen);
    EXPECT_EQ(window->findChild<TAboutBox*>(), nullptr);  // freed when its loop returned
}

TEST(QtDialogs, CaptionIsTheApplicationTitle) {
    App();
    std::vector<std::pair<QString, QString>> shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        shown.emplace_back(box->windowTitle(), box->text());
        box->accept();
    });
    Application.SetTitle("4711");
    TQtDialogs dialogs;
    dialogs.ShowMessage(Utf8ToCp1251("Сетевые интерфейсы не обнаружены."));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "4711");
    EXPECT_EQ(shown[0].second, U("Сетевые интерфейсы не обнаружены."));
}

// Other programs' window classes and titles reach the box as they are: as plain text, never
// as markup with links that a click would open.
TEST(QtDialogs, WindowInformationShowsForeignTextAsPlainText) {
    App();
    FakeSystem sys;
    sys.Desktop.UnderPoint = 7;
    sys.Desktop.ChildUnderPoint = 8;
    const std::string hostile = "<a href=\"file:///etc/passwd\">click</a><img src=\"/tmp/x.png\"><b>bold</b>";
    sys.Desktop.Classes = [&](WindowId) { return hostile; };
    sys.Desktop.Texts = [&](WindowId) { return std::string("<h1>title</h1>"); };
    TQtDialogs dialogs;
    TEnvironment env = sys.Env();
    env.Dialogs = &dialogs;
    TMainFrm frm(env);
    struct Seen {
        bool box = false;
        Qt::TextFormat format = Qt::AutoText;
        QString text;
    } seen;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        seen.box = box != nullptr;
        if (!box) return;
        seen.format = box->textFormat();
        seen.text = box->text();
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->text() == box->text()) seen.format = label->textFormat();
        box->accept();
    });
    uint16_t key = 'Q';
    frm.FormKeyDown(&frm, key, ssCtrl | ssAlt);
    ASSERT_TRUE(seen.box);
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.text.toStdString(), ("MainWinClass :  " + hostile + "\r\nMainWinName : <h1>title</h1>\r\n"
                                                "TargetWinClass :  " + hostile + "\r\nTargetWinName : <h1>title</h1>"));
}

}  // namespace
}  // namespace tarnwick::test

#include "form_ui_test.moc"
