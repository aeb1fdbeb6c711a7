#include "ui/about_box.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <qdrawutil.h>

#include "bot/file_version.h"
#include "ui/ansi_text.h"

namespace tarnwick {

// lURLClick opens whatever FURL shows, and FURL shows this text, so the label and the link cannot
// differ.
const char* const kHomePage = "https://tarnwick.example.org/";
const char* const kMailAddress = "tarnwick@example.org";

namespace {

// A label that acts as a link: blue, underlined, a hand cursor, a click runs its action.
class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
        : QLabel(text, parent), FOnClick(std::move(onClick)) {
        QFont f(QStringLiteral("Sans Serif"));
        f.setPixelSize(13);
        f.setUnderline(true);
        setFont(f);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, Qt::blue);
        setPalette(p);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // A press dragged off the label and released outside it runs nothing.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) FOnClick();
    }

private:
    std::function<void()> FOnClick;
};

// A panel with a lowered outer and a raised inner bevel, one pixel each: the form library's
// panel look, which no QFrame style gives.
class TBevelPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The inner bevel is inset by one pixel so it sits inside the outer one rather than over it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        qDrawShadePanel(&painter, rect(), palette(), true, 1);
        qDrawShadePanel(&painter, rect().adjusted(1, 1, -1, -1), palette(), false, 1);
    }
};

// Sizes in pixels, not points, keep the text's height in step with the fixed pixel geometry of the
// dialog.
QFont PixelFont(int pixels, bool bold = false) {
    QFont f(QStringLiteral("Sans Serif"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent, const std::string& programPath) : QDialog(parent) {
    setObjectName("AboutBox");
    setWindowTitle(QString::fromStdString("О программе"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(PixelFont(11));
    setFixedSize(298, 175);

    auto* panel = new TBevelPanel(this);
    panel->setObjectName("Panel1");
    panel->setGeometry(8, 6, 281, 124);

    auto* icon = new QLabel(panel);
    icon->setObjectName("ProgramIcon");
    icon->setGeometry(8, 8, 32, 32);
    QIcon programIcon = QApplication::windowIcon();
    if (programIcon.isNull()) programIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
    icon->setPixmap(programIcon.pixmap(32, 32));
    // A window icon whose pixmap comes back smaller than 32x32 is stretched to fill the label.
    icon->setScaledContents(true);

    auto* product = new QLabel(QStringLiteral("Tarnwick"), panel);
    product->setObjectName("ProductName");
    product->setGeometry(55, 10, 137, 16);
    product->setFont(PixelFont(13, true));

    FVersion = new QLabel(panel);
    FVersion->setObjectName("Version");
    // Only moved: its size is set by adjustSize in FormCreate, once the text is known.
    FVersion->move(58, 33);
    FVersion->setFont(PixelFont(13));

    FURL = new TLinkLabel(QString::fromLatin1(kHomePage), panel, [this] { lURLClick(); });
    FURL->setObjectName("lURL");
    FURL->move(8, 51);
    // The label's rect must cover its text, because a click counts only inside rect().
    FURL->adjustSize();

    auto* mail = new TLinkLabel(QStringLiteral("e-mail: ") + QString::fromLatin1(kMailAddress), panel,
                                [this] { lMailClick(); });
    mail->setObjectName("lMail");
    mail->move(8, 74);
    mail->adjustSize();

    FCopyright = new QLabel(panel);
    FCopyright->setObjectName("Copyright");
    FCopyright->setGeometry(8, 100, 205, 16);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName("OKButton");
    ok->setGeometry(111, 140, 77, 27);
    ok->setDefault(true);
    // exec returns 1 here; closing from the title bar rejects and returns 0.
    connect(ok, &QPushButton::clicked, this, [this] { done(1); });

    // Must follow the creation of FVersion and FCopyright, which it writes to.
    FormCreate(programPath);
    // Without a primary screen, Qt chooses the position.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

// The version caption is Windows-1251 text and goes through FromAnsi.
void TAboutBox::FormCreate(const std::string& programPath) {
    FVersion->setText(FromAnsi(AboutVersionCaption(programPath)));
    FVersion->adjustSize();
    FCopyright->setText(QString::fromStdString("© 2026 Разработчики Tarnwick"));
}

// QDesktopServices hands a link to the desktop's handler as a program and its arguments, never
// through a shell; a failure shows nothing.
void TAboutBox::lURLClick() { QDesktopServices::openUrl(QUrl(FURL->text())); }

// The address is prefixed with mailto: so that the desktop hands it to its mail handler.
void TAboutBox::lMailClick() { QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kMailAddress))); }

// The dialog is destroyed when exec returns; the result of exec is discarded.
void ShowAboutBox(QWidget* parent, const std::string& programPath) {
    TAboutBox box(parent, programPath);
    box.exec();
}

}  // namespace tarnwick
