#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QMessageBox>

#include "bot/controls.h"
#include "text/cp1251.h"

namespace tarnwick {

namespace {
QString FromAnsi(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }
}  // namespace

void TQtDialogs::ShowMessage(const std::string& text) {
    const QString caption = FromAnsi(Application.Title());
    QMessageBox box(QMessageBox::NoIcon, caption, FromAnsi(text), QMessageBox::Ok, QApplication::activeWindow());
    // The texts carry other programs' window classes and titles, file names and system
    // messages: never read as markup, never a link to follow.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace tarnwick
