#include "CV_OptionsDLG.h"

#include "CV_ImportOptionsFrame.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

TCV_Options_DLG_form* CV_Options_DLG_form = nullptr;

TCV_Options_DLG_form::TCV_Options_DLG_form(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("CV_Options_DLG_form"));
    setWindowTitle(QStringLiteral("Import Options"));
    // The frame sits directly in the window, so that the window is the frame's form (the edit
    // scheduler gives the focus back to it).
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setFixedSize(413, 334);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TCV_Options_DLG_form::~TCV_Options_DLG_form()
{
    // The settings frame lives on for the next window or panel.
    if (gImportOptionsFrame && isAncestorOf(gImportOptionsFrame))
        gImportOptionsFrame->ReleaseFromParent();
    if (CV_Options_DLG_form == this)
        CV_Options_DLG_form = nullptr;
}

void TCV_Options_DLG_form::reject()
{
    close();
}

void TCV_Options_DLG_form::closeEvent(QCloseEvent* event)
{
    if (gImportOptionsFrame && isAncestorOf(gImportOptionsFrame))
        gImportOptionsFrame->DisposeFrame();
    event->accept();
}
