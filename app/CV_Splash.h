#pragma once

// The About window: the program's picture and its version on a white panel. Clicking the picture
// closes it; closing releases it.

#include <QWidget>

class QLabel;

inline const QString kCorvellaVersionText = QStringLiteral("2.3.6");

class TCV_SplashForm : public QWidget
{
    Q_OBJECT
public:
    explicit TCV_SplashForm(QWidget* mainWindow = nullptr); // FormCreate
    ~TCV_SplashForm() override;

    QLabel* Image1 = nullptr;
    QLabel* Label_version = nullptr;

    void Image1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override; // FormClose
};

// The About window while it is open, else null.
extern TCV_SplashForm* gSplashForm;

// The Help menu's "About": makes the About window when there is none and shows it (not modal).
void ShowAboutWindow(QWidget* mainWindow);
