#pragma once

// The window that holds the import settings frame while the settings are not docked in the main
// window. Closing it (also with Esc) disposes the frame; the frame outlives the window.

#include <QDialog>

class TCV_Options_DLG_form : public QDialog
{
    Q_OBJECT
public:
    explicit TCV_Options_DLG_form(QWidget* parent = nullptr);
    ~TCV_Options_DLG_form() override; // FormDestroy: clears CV_Options_DLG_form

    // Where the import settings frame is put: the window itself, in its layout.
    QWidget* FrameHost() { return this; }

    void reject() override; // Esc closes the window like its close box

protected:
    void closeEvent(QCloseEvent* event) override; // FormClose
};

// The settings window while it exists, else null.
extern TCV_Options_DLG_form* CV_Options_DLG_form;
