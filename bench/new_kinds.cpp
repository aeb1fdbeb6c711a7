// A pass of the gathering loop whose resource list brings many kinds the priorities table
// lacks, on the real main window (Qt's offscreen platform), options panel open. The time is
// the pass plus the window's catching up afterwards: the window answers nothing meanwhile.
//
//   build/bench/bench_new_kinds

#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>
#include <string>

#include "fakes.h"
#include "ui/event_pump.h"
#include "ui/main_window.h"

namespace {

using namespace tarnwick;

QApplication& App() {
    static int argc = 1;
    static char arg0[] = "bench_new_kinds";
    static char* argv[] = {arg0, nullptr};
    static QApplication& app = []() -> QApplication& {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return *new QApplication(argc, argv);
    }();
    return app;
}

std::string ListOfNewKinds(int kinds) {
    std::string list = "<hunt><farm>";
    for (int i = 0; i < kinds; ++i) {
        const std::string art = std::to_string(100000 + i);
        list += "<r artikul_id=\"" + art + "\" name=\"kind " + art + "\" prof=\"1\" skill=\"5\" x=\"400\" y=\"300\"/>";
    }
    return list + "</farm></hunt>";
}

void NewKindsInOnePass(benchmark::State& state) {
    App();
    const std::string list = ListOfNewKinds(static_cast<int>(state.range(0)));
    test::FakeSystem sys;
    test::FakeReplyCapture reply(list);
    sys.NewSniffer = [&] { return reply.NewThread(); };
    TQtEventPump pump;
    TEnvironment env = sys.Env();
    env.Pump = &pump;
    TMainFrm frm(env);
    TMainWindow window(frm);
    window.show();
    frm.btnOptions.Click();
    frm.cbInterfaces.SetText("none");  // no address: the capture is the fake's alone
    for (auto _ : state) {
        state.PauseTiming();
        if (frm.FRunning) frm.btnStartStop.Click();
        frm.GridPrior.SetRowCount(2);
        for (int c = 0; c < frm.GridPrior.ColCount(); ++c) frm.GridPrior.SetCells(c, 1, "");
        frm.btnStartStop.Click();
        QApplication::processEvents();
        state.ResumeTiming();
        frm.TimerMain.Tick();
        QApplication::processEvents();
    }
    if (frm.GridPrior.RowCount() != state.range(0) + 1) state.SkipWithError("the kinds were not all added");
}
BENCHMARK(NewKindsInOnePass)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
