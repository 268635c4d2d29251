/*
 * Keeps one progress window for the whole program and feeds it from ShowProgress, which makes the
 * window on first use, hands it percentage and text, and closes it at 100. Update decides whether
 * to draw now or to leave the value to a timer, so a fast loop does not spend its time painting.
 * The two globals carry the state between calls: closing sets gProgressClosing, and the destructor
 * clears both, after which the next call makes a new window.
 */
#include "CVProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

TCVProgressForm* gProgressForm = nullptr;
bool gProgressClosing = false;

namespace {

// The window the progress window is centred on: the main window when there is one.
QWidget* MainWindowForCentring()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QStringLiteral("TCV_MainForm") && w->isVisible())
            return w;
    }
    return nullptr;
}

} // namespace

TCVProgressForm::TCVProgressForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("CVProgressForm"));
    setWindowTitle(QStringLiteral("Progress"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(1);
    Label1 = new QLabel(kProgressAbortText, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    layout->addWidget(Label1);
    layout->addWidget(ProgressBar1, 1);
    setFixedSize(295, 29 + Label1->sizeHint().height());

    QRect area;
    if (QWidget* main = MainWindowForCentring())
        area = main->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // With neither a visible main window nor a screen the area stays invalid and the window is not
    // moved.
    if (area.isValid())
        move(area.center() - rect().center());

    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, [this] { Draw(m_pendingDone); });
}

TCVProgressForm::~TCVProgressForm()
{
    // Only the window the global points to clears it, so destroying another instance leaves the
    // current one in use.
    if (gProgressForm == this)
        gProgressForm = nullptr;
    gProgressClosing = false;
}

void TCVProgressForm::SetText(const QString& text)
{
    // A text wider than the bar loses its middle, so that both the operation and the abort hint
    // stay readable.
    const QMargins margins = layout()->contentsMargins();
    const int width = this->width() - margins.left() - margins.right();
    const QString shown = Label1->fontMetrics().elidedText(text, Qt::ElideMiddle, width);
    Label1->setText(shown);
    Label1->setToolTip(shown == text ? QString() : text);
}

void TCVProgressForm::DoProgress(int Done, int Total)
{
    ProgressBar1->setMinimum(0);
    ProgressBar1->setMaximum(Total);
    ProgressBar1->setValue(qBound(0, Done, Total));
    // Paint only: no input event is dispatched from here.
    if (isVisible()) {
        Label1->repaint();
        ProgressBar1->repaint();
    }
}

void TCVProgressForm::Update(int Done, const QString& text, bool closing)
{
    // Compared with the whole text, not with the label's, which may be shortened and would then
    // look changed on each call.
    const bool newText = text != m_text;
    if (newText) {
        m_text = text;
        SetText(text);
    }
    if (newText || closing || !m_drawn.isValid() || m_drawn.elapsed() >= kDrawInterval) {
        Draw(Done);
        return;
    }
    m_pendingDone = Done;
    // A running wait already ends at the right moment and is left alone. With the last drawing at
    // 0 ms, an update at 10 ms starts a wait of 23; one at 20 ms only replaces m_pendingDone,
    // which is drawn at about 33.
    if (!m_pending.isActive())
        m_pending.start(int(std::max<qint64>(1, kDrawInterval - m_drawn.elapsed())));
}

void TCVProgressForm::Draw(int Done)
{
    // A drawing makes a kept value obsolete; left running, the timer would set the bar back to it.
    m_pending.stop();
    DoProgress(Done, 100);
    m_drawn.start();
}

void TCVProgressForm::closeEvent(QCloseEvent* event)
{
    if (gProgressForm == this)
        gProgressClosing = true;
    event->accept(); // released: freed once the event loop runs again (WA_DeleteOnClose)
}

void ShowProgress(int Done, const QString& caption, bool keepOpen)
{
    if (gProgressClosing)
        return;
    if (gProgressForm == nullptr) {
        gProgressForm = new TCVProgressForm();
        gProgressForm->show();
    }
    const bool closing = Done >= 100 && !keepOpen;
    gProgressForm->Update(Done,
                          caption.isEmpty() ? kProgressAbortText
                                            : caption + QStringLiteral("   ") + kProgressAbortText,
                          closing);
    // close() reaches closeEvent, which sets gProgressClosing; calls made before the window is
    // freed then return early.
    if (closing)
        gProgressForm->close();
}

bool IsProgressShown()
{
    return gProgressForm != nullptr && gProgressForm->isVisible();
}
