// Passes of the gathering loop on the main window's widgets (Qt's offscreen platform): what
// the window shows of what a pass changes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTableWidget>
#include <memory>
#include <string>

#include "text/cp1251.h"
#include "fakes.h"
#include "ui/main_window.h"

// Fontconfig keeps caches that it never frees; they are not ours to find.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace tarnwick::test {
namespace {

class PassUiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char arg0[] = "ui_pass_test";
        static char* argv[] = {arg0, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        Frm = std::make_unique<TMainFrm>(Sys.Env());
        // Left hidden: shown, it has Qt start pooled threads of its own, which ThreadSanitizer
        // cannot see into; the widgets follow the models all the same.
        Window = std::make_unique<TMainWindow>(*Frm);
        Frm->cbInterfaces.SetText("none");  // no address: the capture is the test's alone
    }
    void TearDown() override {
        Window.reset();
        Frm.reset();
    }
    // One pass that reads the given resource list.
    void Pass(const std::string& list) {
        Reply.Body = list;
        Sys.NewSniffer = [this] { return Reply.NewThread(); };
        Frm->TimerMain.Tick();
        QApplication::processEvents();
    }

    FakeSystem Sys;
    FakeReplyCapture Reply;
    std::unique_ptr<TMainFrm> Frm;
    std::unique_ptr<TMainWindow> Window;
};

// A pass that brings many new kinds grows the shown table once, and it shows what the grid holds.
TEST_F(PassUiTest, NewKindsOfAPassGrowTheTableOnce) {
    std::string list = "<hunt><farm>";
    for (int i = 0; i < 400; ++i) {
        const std::string art = std::to_string(1000 + i);
        list += "<r artikul_id=\"" + art + "\" name=\"" + Utf8ToCp1251("Трава ") + art +
                "\" prof=\"1\" skill=\"5\" x=\"400\" y=\"300\"/>";
    }
    list += "</farm></hunt>";
    Frm->btnStartStop.Click();
    auto* prior = Window->findChild<QTableWidget*>("GridPrior");
    ASSERT_NE(prior, nullptr);
    int grown = 0;
    QObject::connect(prior->model(), &QAbstractItemModel::rowsInserted, prior, [&] { ++grown; });
    Pass(list);
    EXPECT_EQ(grown, 1);
    ASSERT_EQ(Frm->GridPrior.RowCount(), 401);
    ASSERT_EQ(prior->rowCount(), 400);
    for (int r = 1; r < Frm->GridPrior.RowCount(); ++r)
        for (int c = 0; c < 5; ++c)
            ASSERT_EQ(prior->item(r - 1, c)->text().toStdString(), Cp1251ToUtf8(Frm->GridPrior.Cells(c, r)))
                << "row " << r << " column " << c;
    EXPECT_EQ(prior->item(399, 2)->text(), QString::fromUtf8("Трава 1399"));
}

}  // namespace
}  // namespace tarnwick::test
