#pragma once

// The progress window that every long operation of the main window reports to: a bare bar with a
// line of text telling the user that Esc aborts. It only repaints itself while it is updated; it
// never runs user input by itself (running input is the caller's business). It is drawn at most
// about 30 times a second: an update that follows the last drawing too soon is drawn when the
// event loop next runs after that time, or by a later update, whichever comes first.

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

class TCVProgressForm : public QWidget
{
    Q_OBJECT
public:
    explicit TCVProgressForm(QWidget* parent = nullptr);
    ~TCVProgressForm() override; // FormDestroy

    // Shows a line of text: whole when it fits, else shortened in the middle (the whole text
    // then is the label's hint).
    void SetText(const QString& text);
    // Sets the bar to Done of Total and repaints the bar and the label at once.
    void DoProgress(int Done, int Total);
    // Shows `text` and Done percent: at once when the text is new, the window is about to close,
    // or the last drawing is at least kDrawInterval old; else Done is kept for a drawing that
    // follows.
    void Update(int Done, const QString& text, bool closing);

    // The shortest time between two drawings of the same text, in milliseconds.
    static constexpr int kDrawInterval = 33;

    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override; // FormClose

private:
    void Draw(int Done);

    QString m_text; // the whole text last shown
    QElapsedTimer m_drawn; // since the last drawing
    QTimer m_pending; // draws a kept update
    int m_pendingDone = 0;
};

// The one progress window, or null.
extern TCVProgressForm* gProgressForm;
// Set while the progress window is closing and not yet destroyed.
extern bool gProgressClosing;

// The text shown under any caption.
inline const QString kProgressAbortText = QStringLiteral("Press Esc to Abort");

// Shows the progress window (made when there is none) with the caption followed by "   Press Esc
// to Abort" (the abort text alone for an empty caption) at Done percent; 100 or more closes it,
// unless `keepOpen` is set: then 100 is drawn as any other value and the window stays for the
// steps that follow (a run of several parts, each ending at 100, shows one window throughout).
// Ignored while the window is closing.
void ShowProgress(int Done, const QString& caption, bool keepOpen = false);

// The progress window exists and is visible.
bool IsProgressShown();
