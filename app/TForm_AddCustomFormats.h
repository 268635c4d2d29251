#pragma once

// The "Add Custom File Formats" window: edits a working copy of the user's own file formats
// (name, extension, whether the browser reads it), also from files dropped on the window, and
// stores them in the settings on "Save and Exit" or when the user says so on closing.

#include "CV_Types.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TCV_Observer;

// ---- Rules of the window that need no widget ----------------------------------------------------

// What becomes of a format the user adds or changes.
enum class CV_FormatCheck : int {
    Added, // added (or, for a change, accepted)
    Ordinary, // a format the program reads anyway
    Exists, // another format has that extension
    Invalid, // not an extension a file mask and a type folder can hold (".tar.gz", "a b")
    Empty // no name or no extension
};

// The format's extension and name checked against the list: empty first, then the extension's
// form, then the ordinary formats, then the formats listed (except the one at `exceptIdx`).
// `extension` is normalised on the way (".pdf" for "PDF").
CV_FormatCheck CV_CheckCustomFormat(const TCV_FileFormats& formats, QString& extension,
                                    const QString& name, int exceptIdx = -1);

// Adds a new, selected format when the check allows it; `addedIdx` is its index then.
CV_FormatCheck CV_TryAddCustomFormat(TCV_FileFormats& formats, const QString& extension,
                                     const QString& name, int* addedIdx = nullptr);

// The message that refuses a format; "" for Added.
QString CV_FormatCheckText(CV_FormatCheck check);

// The format a dropped file proposes: its extension with the dot ("" for a file without one) and
// the type name of that extension from the MIME database, or the extension without dots in upper
// case when the database names no type.
struct CV_DroppedFormat
{
    QString extension;
    QString name;
};
CV_DroppedFormat CV_FormatOfDroppedFile(const QString& fileName);

// ---- The window ---------------------------------------------------------------------------------

class TForm_AddCustomFormats : public QDialog
{
    Q_OBJECT

public:
    // Edits the custom formats of `observer`; the caller shows the window modally and frees it.
    explicit TForm_AddCustomFormats(TCV_Observer& observer, QWidget* parent = nullptr);
    ~TForm_AddCustomFormats() override;

    void Button_AddClick();
    void Button_DeleteFormatClick();
    void Button_ModifyClick();
    void Button_OkClick();
    void ListBox1Click();
    // The files dropped on the window (local paths).
    void DropFileTarget1Drop(const QStringList& files);

    void UpdateButtons();
    void FillList();
    void ClearEdits();
    void SaveFormats();
    CV_FormatCheck TryAddFormat(const QString& extension, const QString& name);

    const TCV_FileFormats& TempFormats() const { return fTempFormats; }
    bool DataModified() const { return fDataModified; }
    int CurrentFormatIndex() const { return fCurrentFormat_idx; }

    // ---- Controls
    QListWidget* ListBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Button_Modify = nullptr;
    QPushButton* Button_Add = nullptr;
    QPushButton* Button_DeleteFormat = nullptr;
    QPushButton* Button_Ok = nullptr;
    QLabel* Label_Drop = nullptr;

    // Closing in any other way than "Save and Exit" (the close box, Esc): a modified list asks
    // whether to save; closing is never refused.
    void reject() override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ListBox1ClickCheck(int row, bool checked);

    TCV_Observer& fObserver;
    TCV_FileFormats fTempFormats;
    bool fDataModified = false;
    TCV_FileFormat* fCurrentFormat = nullptr;
    int fCurrentFormat_idx = -1;
    int fFilling = 0;
};
