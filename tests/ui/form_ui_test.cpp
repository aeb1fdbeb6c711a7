// The main window's widgets on Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include "bot/file_version.h"
#include "capture/cp1251.h"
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

    auto* grid = Find<QTableWidget>("Grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(grid->rowCount(), 13);
    EXPECT_EQ(grid->item(1, 0)->text(), U("Север"));
    EXPECT_EQ(grid->item(0, 1)->text(), "X");
    EXPECT_FALSE(grid->item(1, 0)->flags() & Qt::ItemIsEditable);  // the names are fixed
    EXPECT_TRUE(grid->item(1, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(grid->columnWidth(0), 80);
    auto* prior = Find<QTableWidget>("GridPrior");
    ASSERT_NE(prior, nullptr);
    EXPECT_EQ(prior->columnCount(), 5);
    EXPECT_EQ(prior->rowCount(), 2);
    EXPECT_EQ(prior->item(0, 4)->text(), U("Врем,с"));
    EXPECT_TRUE(prior->item(1, 0)->flags() & Qt::ItemIsEditable);  // no fixed column
}

TEST_F(FormTest, OptionsToggle) {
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

TEST_F(FormTest, SetControlsEnabled) {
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
    grid->setCurrentCell(1, 1);
    QApplication::processEvents();
    grid->editItem(grid->item(1, 1));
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
    EXPECT_EQ(prior->rowCount(), 3);
    EXPECT_EQ(prior->item(1, 2)->text(), U("Трава"));
    frm->btnStartStop.SetEnabled(false);
    EXPECT_FALSE(Find<QPushButton>("btnStartStop")->isEnabled());
}

TEST_F(FormTest, RowsOfThePrioritiesMoveByDragging) {
    for (const char* key : {"a", "b", "c"}) frm->SetPriorityRow("p", key, "n", "1", "2");
    auto* prior = Find<QTableWidget>("GridPrior");
    prior->verticalHeader()->moveSection(3, 1);
    EXPECT_EQ(frm->GridPrior.Cells(1, 1), "c");
    EXPECT_EQ(frm->GridPrior.Cells(1, 2), "a");
    EXPECT_EQ(prior->item(1, 1)->text(), "c");
    EXPECT_EQ(prior->verticalHeader()->visualIndex(1), 1);
}

// A click on a header cell leaves the selection on its data row: "-" removes that row.
TEST_F(FormTest, MinusRemovesTheSelectedDataRowAfterAHeaderClick) {
    for (const char* key : {"a", "b", "c"}) frm->SetPriorityRow("p", key, "n", "1", "2");
    auto* prior = Find<QTableWidget>("GridPrior");
    prior->setCurrentCell(3, 1);
    prior->setCurrentCell(0, 1);
    Find<QPushButton>("btnDelRow")->click();
    EXPECT_EQ(frm->GridPrior.RowCount(), 3);
    EXPECT_EQ(frm->GridPrior.Cells(1, 1), "a");
    EXPECT_EQ(frm->GridPrior.Cells(1, 2), "b");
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

TEST(AboutBox, VersionLabelAndLinks) {
    App();
    std::vector<QUrl> opened;
    auto saved = TAboutBox::OpenUrl();
    TAboutBox::OpenUrl() = [&](const QUrl& url) { opened.push_back(url); };
    {
        TAboutBox box(nullptr, "/proc/self/exe");
        EXPECT_EQ(box.windowTitle(), U("О программе"));
        EXPECT_EQ(box.size(), QSize(298, 175));
        EXPECT_EQ(box.findChild<QLabel*>("Version")->text(), U("Версия: 1.6.0.2"));
        EXPECT_EQ(box.findChild<QLabel*>("ProductName")->text(), "Tarnwick");
        EXPECT_TRUE(box.findChild<QPushButton*>("OKButton")->isDefault());
        box.lURLClick();
        box.lMailClick();
        TAboutBox other(nullptr, "/nonexistent");
        EXPECT_EQ(other.findChild<QLabel*>("Version")->text(), U("Версия: Unknown"));
    }
    TAboutBox::OpenUrl() = saved;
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
    TQtDialogs::SetTestHook([&](const QString& caption, const QString& text) { shown.emplace_back(caption, text); });
    Application.SetTitle("4711");
    TQtDialogs dialogs;
    dialogs.ShowMessage(Utf8ToCp1251("Сетевые интерфейсы не обнаружены."));
    TQtDialogs::SetTestHook({});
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
