#pragma once
// The about box: product name, the version from the program's own version record, a
// copyright line and two links that the desktop's default handlers open.

#include <QDialog>
#include <string>

class QLabel;

namespace tarnwick {

extern const char* const kHomePage;
extern const char* const kMailAddress;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    // programPath: the program file whose version record the box shows.
    TAboutBox(QWidget* parent, const std::string& programPath);

    void lURLClick();
    void lMailClick();

private:
    void FormCreate(const std::string& programPath);
    QLabel* FVersion = nullptr;
    QLabel* FCopyright = nullptr;
    QLabel* FURL = nullptr;
};

// Button1Click's dialog: created, shown modally and freed on every path.
void ShowAboutBox(QWidget* parent, const std::string& programPath);

}  // namespace tarnwick
