// The main window's print command: the thumbs pop-up menu and the contact sheets of the view.

#include "Main.h"

#include "CVProgress.h"
#include "CV_PrintPrev_DLG.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Print.h"
#include "Prompts.h"

#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QToolButton>

#include <memory>

void TCV_MainForm::BuildThumbsMenu()
{
    PopupMenu_Thumbs = new QMenu(this);
    PopupMenu_Thumbs->setObjectName(QStringLiteral("PopupMenu_Thumbs"));
    MenuItem_Print = PopupMenu_Thumbs->addAction(QStringLiteral("Print.."));
    MenuItem_Print->setObjectName(QStringLiteral("MenuItem_Print"));
    connect(MenuItem_Print, &QAction::triggered, this, [this] { MenuItem_PrintClick(); });
    BuildFileOpsMenuItems();
    connect(PopupMenu_Thumbs, &QMenu::aboutToShow, this, [this] { PopupMenu_ThumbsPopup(); });
    connect(Button_ThumbOptions, &QToolButton::clicked, this, [this] { button_ThumbsMenuClick(); });
    // The view's right button opens the same menu (never the file manager's own menu, which
    // would act on files behind the window's enable table and busy gate).
    ThumbsBrowser1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ThumbsBrowser1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu_Thumbs->popup(ThumbsBrowser1->mapToGlobal(at));
    });
}

void TCV_MainForm::PopupMenu_ThumbsPopup()
{
    MenuItem_Print->setEnabled(ThumbsBrowser1->ThumbsCount() > 0);
    UpdateFileOpsMenuItems();
    ApplyThumbsMenuEnables(); // the whole table, the busy gate included
}

void TCV_MainForm::button_ThumbsMenuClick()
{
    PopupMenu_Thumbs->popup(Button_ThumbOptions->mapToGlobal(QPoint(0, 0)));
}

void TCV_MainForm::MenuItem_PrintClick()
{
    // A running import or undo changes the view under the pages.
    if (m_busy.IsBusy() || ThumbsBrowser1->ThumbsCount() == 0)
        return;
    // Freed on every way out, which also keeps its settings for the next time.
    const auto dialog = std::make_unique<TCV_PrintPrev_DLG_form>(
        ThumbsBrowser1, ThumbsBrowserPrintProcessor1, false);
    if (RunModal(*dialog) != QDialog::Accepted)
        return;

    TThumbsBrowserPrintProcessor* print = ThumbsBrowserPrintProcessor1;
    QPrinter& printer = *print->Printer();
    const bool confirmed = PrintDialog1 ? PrintDialog1(printer) : [&] {
        QPrintDialog printDialog(&printer, this);
        return printDialog.exec() == QDialog::Accepted;
    }();
    if (!confirmed)
        return;

    bool printed = false;
    {
        BusyGate::Scope busy(m_busy);
        print->PrintOptions = dialog->PrintOptions();
        print->OnProgress = [this](QObject* s, int percent, const QString& caption) {
            Handle_ProcessProgress(s, percent, caption);
        };
        print->PreparePages(unsigned(dialog->NRows), unsigned(dialog->NCols), dialog->PickMode,
                            IfNo_condition);
        printed = print->PrintAllPages(dialog->PrintFormat().W_Inch, dialog->PrintFormat().H_Inch);
        print->OnProgress = nullptr;
    }
    if (IsProgressShown())
        ShowProgress(100, QString());
    if (!printed)
        Platform::CurrentPrompts().Message(
            QString(), QStringLiteral("The contact sheets could not be printed completely."),
            Platform::PromptIcon::Warning);
}
