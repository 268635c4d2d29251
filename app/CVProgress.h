#pragma once

// The progress window that every long operation of the main window reports to: a bare bar with a
// line of text telling the user that Esc aborts. It only repaints itself while it is updated; it
// never runs user input by itself (running input is the caller's business).

#include <QString>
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

    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override; // FormClose
};

// The one progress window, or null.
extern TCVProgressForm* gProgressForm;
// Set while the progress window is closing and not yet destroyed.
extern bool gProgressClosing;

// The text shown under any caption.
inline const QString kProgressAbortText = QStringLiteral("Press Esc to Abort");

// Shows the progress window (made when there is none) with the caption followed by "   Press Esc
// to Abort" (the abort text alone for an empty caption) at Done percent; 100 or more closes it.
// Ignored while the window is closing.
void ShowProgress(int Done, const QString& caption);

// The progress window exists and is visible.
bool IsProgressShown();
