/*
 * Draws and shows a single, self-deleting About window. ShowAboutWindow creates it or reuses the
 * one in gSplashForm; a click on the picture goes through eventFilter and Image1Click to close().
 * Both closeEvent and the destructor empty gSplashForm, so the pointer does not outlive the
 * window.
 */
#include "CV_Splash.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

TCV_SplashForm* gSplashForm = nullptr;

namespace {

// The program's picture, 306 x 202 pixels.
QPixmap ProgramPicture()
{
    QPixmap pixmap(306, 202);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient spans all 202 rows but only the top 150 are filled, so the lower edge gets
    // about 74 % of the way to the light colour; the 52 rows below stay white for the caption.
    QLinearGradient gradient(0, 0, 0, 202);
    gradient.setColorAt(0, QColor(0x2b, 0x4a, 0x6f));
    gradient.setColorAt(1, QColor(0x7a, 0xa6, 0xc9));
    painter.fillRect(QRect(0, 0, 306, 150), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPointSize(26);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 306, 150), Qt::AlignCenter, QStringLiteral("Corvella"));
    painter.setPen(QColor(0x2b, 0x4a, 0x6f));
    font.setPointSize(9);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(0, 150, 306, 52), Qt::AlignCenter,
                     QStringLiteral("Photo and movie import"));
    return pixmap;
}

} // namespace

TCV_SplashForm::TCV_SplashForm(QWidget* mainWindow)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("CV_SplashForm"));
    setWindowTitle(QStringLiteral("About"));
    // The window must be made with new, since closing deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(ProgramPicture());
    Image1->setFixedSize(306, 202);
    // QLabel has no click signal, so the form watches the label's mouse events itself.
    Image1->installEventFilter(this);
    Label_version = new QLabel(QStringLiteral("v. 1"), this);
    Label_version->setObjectName(QStringLiteral("Label_version"));
    Label_version->setAlignment(Qt::AlignRight);
    layout->addWidget(Image1);
    layout->addWidget(Label_version);
    Label_version->setText(kCorvellaVersionText);
    setFixedSize(sizeHint());
    if (mainWindow != nullptr)
        move(mainWindow->frameGeometry().center() - rect().center());
}

TCV_SplashForm::~TCV_SplashForm()
{
    // Covers a window destroyed without being closed; the comparison spares a newer window's
    // pointer.
    if (gSplashForm == this)
        gSplashForm = nullptr;
}

void TCV_SplashForm::Image1Click()
{
    close();
}

bool TCV_SplashForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
        Image1Click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TCV_SplashForm::closeEvent(QCloseEvent* event)
{
    // Deletion after a close may come later, so the pointer is emptied here already and a new
    // About opens a new window.
    if (gSplashForm == this)
        gSplashForm = nullptr;
    event->accept();
}

void ShowAboutWindow(QWidget* mainWindow)
{
    if (gSplashForm == nullptr)
        gSplashForm = new TCV_SplashForm(mainWindow);
    gSplashForm->show();
    gSplashForm->raise();
}
