#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QMessageBox>

#include "bot/controls.h"
#include "ui/ansi_text.h"

namespace tarnwick {

void TQtDialogs::ShowMessage(const std::string& text) {
    const QString caption = FromAnsi(Application.Title());
    QMessageBox box(QMessageBox::NoIcon, caption, FromAnsi(text), QMessageBox::Ok, QApplication::activeWindow());
    // The texts carry other programs' window classes and titles, file names and system
    // messages: never read as markup, never a link to follow.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace tarnwick
