/*
 * Checks and edits the user's own file formats, each an extension with a name and a check mark.
 * The free functions hold the rules for what may be added and turn a dropped file into a format.
 * The dialog works on fTempFormats, a copy of the observer's list; after adding, changing or
 * removing a format it refills the list box and updates the buttons. Rows and formats share their
 * index, and fCurrentFormat points into the copy, so each refill drops it. Only SaveFormats
 * carries the copy back, from the OK button or from a Yes when the dialog is closed.
 */
#include "TForm_AddCustomFormats.h"

#include "CV_Observer_Types.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "Paths.h"
#include "Prompts.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kCustomFormatsKey = QStringLiteral("TCV_Observer\\Custom File Formats");

// "..pdf" becomes "pdf", and a text of nothing but dots becomes empty. Dots further in are kept.
QString WithoutLeadingDots(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char('.'))
        ++i;
    return text.mid(i);
}

// Links to anything but local files are left out. No data, or data without links, gives an empty
// list, which both drag handlers take as nothing to accept.
QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            files << url.toLocalFile();
    }
    return files;
}

} // namespace

// ---- Rules --------------------------------------------------------------------------------------

CV_FormatCheck CV_CheckCustomFormat(const TCV_FileFormats& formats, QString& extension,
                                    const QString& name, int exceptIdx)
{
    // The tests run from cheap to specific and the first that fails gives the answer, so a text of
    // blanks is reported as empty rather than invalid.
    if (extension.trimmed().isEmpty() || name.trimmed().isEmpty())
        return CV_FormatCheck::Empty;
    // Rewrites the caller's string, even when a later test refuses it. The tests that follow, and
    // the callers that store the extension, use this normalised form.
    extension = CV_NormalizeFormatExtension(extension.trimmed());
    // What the stored list would drop when it is read again (an inner dot, a blank, a "/").
    if (!CV_IsValidFormatExtension(extension))
        return CV_FormatCheck::Invalid;
    if (TCV_Observer::FileFormatIsNormal(extension))
        return CV_FormatCheck::Ordinary;
    int found = -1;
    for (int i = 0; i < formats.Count(); ++i) {
        // Skips the format being edited. Otherwise changing only its name would find its own
        // extension in the list and be refused as existing.
        if (i == exceptIdx)
            continue;
        // The stored extension is normalised as well, and the case of ASCII letters is ignored, so
        // ".abc" and ".ABC" count as one format.
        if (Platform::AsciiEqualNoCase(CV_NormalizeFormatExtension(formats.GetFormat(i)->Extension),
                                       extension)) {
            found = i;
            break;
        }
    }
    // "Added" means here that nothing stands in the way. The list itself is not changed; that is
    // up to the caller.
    return found >= 0 ? CV_FormatCheck::Exists : CV_FormatCheck::Added;
}

CV_FormatCheck CV_TryAddCustomFormat(TCV_FileFormats& formats, const QString& extension,
                                     const QString& name, int* addedIdx)
{
    // A copy, because the check rewrites it; it is this normalised form that goes into the list.
    QString ext = extension;
    const CV_FormatCheck check = CV_CheckCustomFormat(formats, ext, name);
    if (check == CV_FormatCheck::Added) {
        // The last argument is the check mark: a new format starts out selected.
        formats.Add(ext, name, true);
        // The index is optional, and is written only on success; after a refusal the caller's
        // variable keeps its old value.
        if (addedIdx)
            *addedIdx = formats.Count() - 1;
    }
    return check;
}

QString CV_FormatCheckText(CV_FormatCheck check)
{
    // "Added" has an empty text because there is nothing to report. The return after the switch
    // serves only a value outside the enum.
    switch (check) {
    case CV_FormatCheck::Added:
        return {};
    case CV_FormatCheck::Ordinary:
        return QStringLiteral("File Format already is included in the normal list of formats");
    case CV_FormatCheck::Exists:
        return QStringLiteral("File Format already exists!");
    case CV_FormatCheck::Invalid:
        return QStringLiteral("The extension of a File Format can hold only letters, digits, "
                              "\"_\", \"+\" and \"-\" after its dot");
    case CV_FormatCheck::Empty:
        return QStringLiteral("Type the name and the extension of the File Format");
    }
    return {};
}

CV_DroppedFormat CV_FormatOfDroppedFile(const QString& fileName)
{
    CV_DroppedFormat format;
    // Takes what follows the last dot: "archive.tar.gz" gives "gz". A name without a dot gives a
    // format with both fields empty, which DropFileTarget1Drop passes over.
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.isEmpty())
        return format;
    format.extension = QLatin1Char('.') + suffix;
    format.name = TB_GetFileTypeName(format.extension);
    // When no type name is known, the extension itself in capitals serves as the name, so ".gz"
    // would be listed as "GZ".
    if (format.name.isEmpty())
        format.name = WithoutLeadingDots(format.extension).toUpper();
    return format;
}

// ---- The window ---------------------------------------------------------------------------------

TForm_AddCustomFormats::TForm_AddCustomFormats(TCV_Observer& observer, QWidget* parent)
    : QDialog(parent)
    , fObserver(observer)
{
    setObjectName(QStringLiteral("Form_AddCustomFormats"));
    setWindowTitle(QStringLiteral("Add Custom File Formats"));
    auto* layout = new QHBoxLayout(this);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    layout->addWidget(ListBox1, 1);

    auto* side = new QVBoxLayout();
    auto* nameLabel = new QLabel(QStringLiteral("Format Name"), this);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setToolTip(
        QStringLiteral("Type here the name of the format, for example: Portable Document Format"));
    auto* extLabel = new QLabel(QStringLiteral("Type Extension"), this);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setToolTip(QStringLiteral("Type here the extension of the file, for example: .PDF"));
    auto button = [this](const QString& name, const QString& text, const QString& hint) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setToolTip(hint);
        // In a QDialog push buttons are auto-default unless told otherwise, and Enter in one of
        // the edits would then press one of them.
        b->setAutoDefault(false);
        return b;
    };
    Button_Modify = button(QStringLiteral("Button_Modify"), QStringLiteral("Apply Changes"),
                           QStringLiteral("Apply Changes to Format"));
    Button_Add = button(QStringLiteral("Button_Add"), QStringLiteral("Add"),
                        QStringLiteral("Add the specified format"));
    Button_DeleteFormat = button(QStringLiteral("Button_DeleteFormat"), QStringLiteral("Remove"),
                                 QStringLiteral("Remove the Selected Format"));
    Button_Ok = button(QStringLiteral("Button_Ok"), QStringLiteral("Save and Exit"),
                       QStringLiteral("Confirm all the changes and exit"));
    auto* picture = new QLabel(this);
    picture->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32));
    Label_Drop = new QLabel(QStringLiteral("You can also drag Drop files from Windows"), this);
    Label_Drop->setObjectName(QStringLiteral("Label_Drop"));
    Label_Drop->setWordWrap(true);
    auto* dropRow = new QHBoxLayout();
    dropRow->addWidget(picture);
    dropRow->addWidget(Label_Drop, 1);

    side->addWidget(nameLabel);
    side->addWidget(Edit1);
    side->addWidget(extLabel);
    side->addWidget(Edit2);
    auto* editButtons = new QGridLayout();
    editButtons->addWidget(Button_Modify, 0, 0, 1, 2);
    editButtons->addWidget(Button_Add, 1, 0);
    editButtons->addWidget(Button_DeleteFormat, 1, 1);
    side->addLayout(editButtons);
    side->addLayout(dropRow);
    side->addStretch(1);
    side->addWidget(Button_Ok);
    layout->addLayout(side);

    connect(Button_Add, &QPushButton::clicked, this, [this] { Button_AddClick(); });
    connect(Button_DeleteFormat, &QPushButton::clicked, this,
            [this] { Button_DeleteFormatClick(); });
    connect(Button_Modify, &QPushButton::clicked, this, [this] { Button_ModifyClick(); });
    connect(Button_Ok, &QPushButton::clicked, this, [this] { Button_OkClick(); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    // fFilling is above zero while FillList rebuilds the rows, so its changes of the current row
    // do not overwrite the edits.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] {
        if (fFilling == 0)
            ListBox1Click();
    });
    // Setting a check mark raises itemChanged too. Without the test, merely filling the list would
    // mark the data as modified, and closing an untouched dialog would ask whether to save.
    connect(ListBox1, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (fFilling == 0)
            ListBox1ClickCheck(ListBox1->row(item), item->checkState() == Qt::Checked);
    });

    // FormCreate: a working copy, added one by one (duplicates by extension are dropped).
    for (const auto& f : fObserver.CustomFormats().GetList())
        fTempFormats.Add(f->Extension, f->Name, f->Selected);
    setAcceptDrops(true);
    ClearEdits();
    FillList();
    UpdateButtons();
}

TForm_AddCustomFormats::~TForm_AddCustomFormats() = default;

// With both edits filled, exactly one of Add and Remove is enabled, depending on whether the
// format is listed. With either edit empty both are off. Apply Changes depends on a selected row
// alone.
void TForm_AddCustomFormats::UpdateButtons()
{
    const bool both = !Edit1->text().isEmpty() && !Edit2->text().isEmpty();
    const bool exists = both && fTempFormats.FormatExists(Edit2->text(), Edit1->text(), true);
    Button_Add->setEnabled(both && !exists);
    Button_DeleteFormat->setEnabled(exists);
    Button_Modify->setEnabled(fCurrentFormat != nullptr);
}

void TForm_AddCustomFormats::FillList()
{
    // A counter rather than a flag, so that nested fillings would work; the guard takes it down
    // again on every way out.
    ++fFilling;
    const auto done = qScopeGuard([this] { --fFilling; });
    ListBox1->clear();
    // Rows are added in the order of fTempFormats. ListBox1Click, ListBox1ClickCheck and
    // Button_ModifyClick use the row as an index into it, so the list box must not be sorted on
    // its own.
    for (const auto& f : fTempFormats.GetList()) {
        auto* item = new QListWidgetItem(f->Name + QStringLiteral(" | ") + f->Extension, ListBox1);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(f->Selected ? Qt::Checked : Qt::Unchecked);
    }
    ListBox1->setCurrentRow(-1);
    // The change that led to this refill may have removed the format pointed to, so the pointer is
    // dropped with its index. Callers run UpdateButtons afterwards to switch Apply Changes off.
    fCurrentFormat = nullptr;
    fCurrentFormat_idx = -1;
}

void TForm_AddCustomFormats::ClearEdits()
{
    Edit1->clear();
    Edit2->clear();
}

// Until this runs the observer's formats are only read, so leaving without saving needs no
// undoing.
void TForm_AddCustomFormats::SaveFormats()
{
    TCV_FileFormats& formats = fObserver.CustomFormats();
    formats.Clear();
    formats.Assign(fTempFormats);
    formats.Reg_Write(kCustomFormatsKey, false);
}

CV_FormatCheck TForm_AddCustomFormats::TryAddFormat(const QString& extension, const QString& name)
{
    fDataModified = true;
    return CV_TryAddCustomFormat(fTempFormats, extension, name);
}

void TForm_AddCustomFormats::Button_AddClick()
{
    const CV_FormatCheck check = TryAddFormat(Edit2->text(), Edit1->text());
    if (check == CV_FormatCheck::Added) {
        FillList();
        UpdateButtons();
        return;
    }
    // After a refusal the list and the edits stay as they are, so the user can correct the text
    // and try again.
    Platform::CurrentPrompts().Message(QString(), CV_FormatCheckText(check),
                                       Platform::PromptIcon::Warning);
}

void TForm_AddCustomFormats::Button_DeleteFormatClick()
{
    fDataModified = true;
    int idx = -1;
    if (!fTempFormats.FormatExists(idx, Edit2->text(), QString(), false)) {
        Platform::CurrentPrompts().Message(QString(), QStringLiteral("File Format does not exist!"),
                                           Platform::PromptIcon::Warning);
        return;
    }
    // idx was filled in by the search above, which goes by the text in the edit and not by the
    // selected row.
    fTempFormats.Delete(idx);
    FillList();
    UpdateButtons();
}

void TForm_AddCustomFormats::Button_ModifyClick()
{
    if (!fCurrentFormat)
        return;
    // A change passes the checks of a new format, the format itself aside.
    QString ext = Edit2->text();
    const QString name = Edit1->text();
    const CV_FormatCheck check = CV_CheckCustomFormat(fTempFormats, ext, name, fCurrentFormat_idx);
    if (check != CV_FormatCheck::Added) {
        Platform::CurrentPrompts().Message(QString(), CV_FormatCheckText(check),
                                           Platform::PromptIcon::Warning);
        return;
    }
    fDataModified = true;
    // Stores ext as the check rewrote it. The refill that follows shows the new text and clears
    // the selection.
    fTempFormats.SetFormat(fCurrentFormat_idx, ext, name);
    FillList();
    UpdateButtons();
}

void TForm_AddCustomFormats::Button_OkClick()
{
    // Saves without asking and closes through done, which does not pass through reject and its
    // question.
    SaveFormats();
    done(QDialog::Accepted);
}

// Escape and the window's close button end up here. A No closes the dialog and the working copy
// goes with it; a Yes saves and closes as accepted, so the caller sees the same result as from the
// OK button.
void TForm_AddCustomFormats::reject()
{
    if (fDataModified) {
        const Platform::PromptButton answer = Platform::CurrentPrompts().Ask(
            QString(), QStringLiteral("Save the Changes?"), Platform::PromptIcon::Question,
            Platform::PromptButtonSet::YesNo);
        if (answer == Platform::PromptButton::Yes) {
            SaveFormats();
            done(QDialog::Accepted);
            return;
        }
    }
    done(QDialog::Rejected);
}

void TForm_AddCustomFormats::ListBox1Click()
{
    const int row = ListBox1->currentRow();
    // A row with no format behind it gives a null pointer; the index then becomes -1 and the edits
    // are cleared.
    fCurrentFormat = fTempFormats.GetFormat(row);
    fCurrentFormat_idx = fCurrentFormat ? row : -1;
    if (fCurrentFormat) {
        Edit1->setText(fCurrentFormat->Name);
        Edit2->setText(fCurrentFormat->Extension);
    } else {
        ClearEdits();
    }
    // Needed although the edits report their changes: textChanged stays silent when the picked
    // format's texts already stand there, and Apply Changes would remain disabled.
    UpdateButtons();
}

void TForm_AddCustomFormats::ListBox1ClickCheck(int row, bool checked)
{
    if (TCV_FileFormat* f = fTempFormats.GetFormat(row)) {
        // Changes the format in the working copy directly. The row already shows the new mark, so
        // no refill is needed.
        f->Selected = checked;
        fDataModified = true;
    }
}

void TForm_AddCustomFormats::DropFileTarget1Drop(const QStringList& files)
{
    int ordinary = 0;
    int invalid = 0;
    for (const QString& file : files) {
        // A folder's name can hold a dot as well: "Photos.old" would otherwise be taken for a
        // format ".old".
        if (QFileInfo(file).isDir())
            continue;
        const CV_DroppedFormat format = CV_FormatOfDroppedFile(file);
        if (format.extension.isEmpty())
            continue;
        // Of three dropped files with the same new extension, the first is added and the other two
        // come back as existing, without a message.
        switch (TryAddFormat(format.extension, format.name)) {
        case CV_FormatCheck::Ordinary:
            ++ordinary;
            break;
        case CV_FormatCheck::Invalid:
            ++invalid;
            break;
        default:
            break; // added, or listed already
        }
    }
    Platform::Prompts& prompts = Platform::CurrentPrompts();
    // Refusals are counted in the loop and told afterwards, so a large drop raises at most two
    // messages. The count is of files: two with the same ordinary extension make 2 and get the
    // plural text.
    if (ordinary == 1)
        prompts.Message(QString(),
                        QStringLiteral("The Format could not be added, because already included "
                                       "in the list of ordinary file types"),
                        Platform::PromptIcon::Warning);
    else if (ordinary > 1)
        prompts.Message(QString(),
                        QStringLiteral("Some Formats could not be added, because already included "
                                       "in the list of ordinary file types"),
                        Platform::PromptIcon::Warning);
    if (invalid > 0)
        prompts.Message(QString(), CV_FormatCheckText(CV_FormatCheck::Invalid),
                        Platform::PromptIcon::Warning);
    // One refill for the whole drop, after all files have been tried.
    FillList();
    UpdateButtons();
}

// An enter event left unaccepted makes Qt refuse the drag, so a drop with no local file among its
// links does not reach dropEvent.
void TForm_AddCustomFormats::dragEnterEvent(QDragEnterEvent* event)
{
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm_AddCustomFormats::dropEvent(QDropEvent* event)
{
    const QStringList files = LocalFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    DropFileTarget1Drop(files);
}
