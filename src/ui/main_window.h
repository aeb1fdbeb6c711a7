#pragma once
// The main window's widgets, built from the bot's control models and bound to them in both
// directions: a model's change updates its widget, the user's action goes to the model.
// The form must outlive the window: the widgets report to its models until they are gone.

#include <QKeyEvent>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bot/controls.h"
#include "ui/qt_timer_backend.h"

class QComboBox;
class QFrame;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace tarnwick {

class TMainFrm;

// The virtual-key code of a key press: letters and digits by their key, whatever the layout.
uint16_t VirtualKeyCode(const QKeyEvent& event);

class TMainWindow : public QWidget {
    Q_OBJECT
public:
    explicit TMainWindow(TMainFrm& frm);
    ~TMainWindow() override;

    TMainFrm& Form() { return FFrm; }
    // Called once the native window exists, with the class name that CreateParams drew.
    std::function<void(QWidget* window, const std::string& className)> OnNativeWindowCreated;
    // Creates the native window (CreateParams) and shows the window.
    void ShowForm();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* BindButton(TButton& model, QWidget* parent, QRect geometry);
    QComboBox* BindCombo(TComboBox& model, QWidget* parent, QRect geometry);
    QTableWidget* BindGrid(TStringGrid& model, QWidget* parent);
    void SyncForm();
    void FitOuterWidth();
    bool KeyDown(QKeyEvent* event);

    TMainFrm& FFrm;
    TQtTimerBackend FTimers;
    // What the window has put into the form's models. Declared after all it refers to (the
    // timers' backend; the widgets are Qt's children and go only after every member), so the
    // bindings end first.
    std::vector<TBinding> FBindings;
    QTabWidget* FPages = nullptr;
    bool FSyncing = false;
    int FFrameWidth = 0;  // of the window system's frame, once known
};

}  // namespace tarnwick
