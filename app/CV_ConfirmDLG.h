#pragma once

// The confirmation of an import: the plan of what the import is about to do, as text, and the
// dialog that shows it together with the folder subject the user can still correct.

#include "CV_Types.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// What an import is about to do, as counted and named by the main window.
struct TCV_ImportPlan
{
    TCV_ImportMode mode = imCOPY;
    int filesToImport = 0; // files the import takes
    int thumbsInAll = 0; // thumbs of the view plus those hidden by the filter
    int folders = 0; // destination folders that receive files
    QString destPath; // shown in double quotes
    TTB_Shell_FolderRenameOptions folderRule = rfd_Subject_Date;
    TTB_Shell_PickMode pickMode = omPickAll; // decides the date grouping of the folders
    QString folderSample; // sample name of a folder ("" = none)
    TTB_Shell_FileRenameOptions fileRule = rf_Subject_Date;
    QString fileSample; // sample name of a file ("" = none)
    int filesNotNamed = 0; // files of the import the naming rules cannot place
    QStringList namingProblems; // why, one line each
};

// The plan as the confirmation shows it, one line per line, joined with "\n".
QString GetImportPlanText(const TCV_ImportPlan& plan);

class TCV_ConfirmDLG_form : public QDialog
{
    Q_OBJECT
public:
    explicit TCV_ConfirmDLG_form(QWidget* parent = nullptr);

    QLabel* Label_Heading = nullptr;
    QPlainTextEdit* Memo1 = nullptr; // the plan, read-only
    QLabel* Label_Subject = nullptr;
    QLineEdit* Edit1 = nullptr; // the folder subject
    QLabel* Label_SubjectMissing = nullptr; // shown exactly while Edit1 is empty
    QPushButton* Button_Confirm = nullptr; // accepts
    QPushButton* Button_Cancel = nullptr; // rejects, as Esc does

private:
    void Edit1Change();
};
