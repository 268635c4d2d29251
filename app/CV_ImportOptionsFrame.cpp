// The settings frame's controls, their handlers and the copies between them and the settings model.

#include "CV_ImportOptionsFrame.h"

#include "CV_GlobalObjects.h"
#include "CV_Utils.h"

#include "Prompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// A guarded pointer, because the container that holds the frame may delete it: it then reads null,
// and the delete at shut-down does nothing.
QPointer<TCv_ImportOptionsFrame> gImportOptionsFrame;

namespace {

// Builds one captioned line of the page. The fields come in without a parent and are given to the
// row here, in the order they are shown, so hiding or moving the row takes all of them along. The
// caption is handed back through labelOut for callers that need it later.
QWidget* MakeRow(QWidget* parent, const QString& name, const QString& label,
                 const QList<QWidget*>& fields, QLabel** labelOut = nullptr)
{
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(label, row);
    caption->setMinimumWidth(80);
    l->addWidget(caption);
    for (QWidget* field : fields) {
        field->setParent(row);
        l->addWidget(field);
    }
    // The stretch takes up the spare width, which keeps the caption and the fields together on the
    // left.
    l->addStretch(1);
    if (labelOut)
        *labelOut = caption;
    return row;
}

// The edit has no parent yet: the caller must pass it to MakeRow or set a parent itself, or
// nothing owns it. A width of 0 leaves the size to the layout.
QLineEdit* MakeEdit(const QString& name, const QString& hint, int width = 0)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setToolTip(hint);
    if (width > 0)
        edit->setFixedWidth(width);
    return edit;
}

// Like MakeEdit, returns a control without a parent. Qt selects the first item as soon as one is
// added to an empty combo box, which is why the index is put back to -1 at the end; the copies to
// the settings read -1 as "keep the present value".
QComboBox* MakeCombo(const QString& name, const QString& hint, const QStringList& items)
{
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    combo->setToolTip(hint);
    combo->addItems(items);
    FitComboToTexts(combo);
    combo->setCurrentIndex(-1); // no choice until the settings are read
    return combo;
}

} // namespace

// The order of the calls matters. The main layout must exist before the caption and the preset bar
// add themselves to it, and they appear in the order they are built. The handlers are connected
// last, so that filling lists and setting ranges during the build sends nothing to the settings.
// The frame starts hidden until a container shows it.
TCv_ImportOptionsFrame::TCv_ImportOptionsFrame(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ImportOptionsFrame"));
    fMainLayout = new QVBoxLayout(this);
    fMainLayout->setContentsMargins(2, 2, 2, 2);
    BuildCaption();
    BuildPresetBar();
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    fMainLayout->addWidget(PageControl, 1);
    BuildNamingPage();
    BuildOtherPage();
    ConnectHandlers();
    hide();
}

// This runs while the child widgets still exist: QWidget deletes them only after this body is
// done.
TCv_ImportOptionsFrame::~TCv_ImportOptionsFrame()
{
    TakeBackCaption();
}

void TCv_ImportOptionsFrame::BuildCaption()
{
    Panel_Caption = new QWidget(this);
    Panel_Caption->setObjectName(QStringLiteral("Panel_Caption"));
    Panel_Caption->setToolTip(
        QStringLiteral("Here you can change your settings for the Import Operation"));
    // A plain child widget shows its parent's background unless told to fill its own.
    Panel_Caption->setAutoFillBackground(true);
    auto* l = new QHBoxLayout(Panel_Caption);
    l->setContentsMargins(2, 2, 2, 2);
    Label_Caption = new QLabel(QStringLiteral("  Settings"), Panel_Caption);
    // font() gives a read-only reference, so the bold variant is made on a copy and set back.
    QFont bold = Label_Caption->font();
    bold.setBold(true);
    Label_Caption->setFont(bold);
    SpeedButton2 = new QToolButton(Panel_Caption);
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    SpeedButton2->setToolTip(QStringLiteral("Close Settings"));
    SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    SpeedButton2->setAutoRaise(true);
    l->addWidget(Label_Caption, 1);
    l->addWidget(SpeedButton2);
    fMainLayout->addWidget(Panel_Caption);
}

void TCv_ImportOptionsFrame::BuildPresetBar()
{
    auto* row = new QWidget(this);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    ToolBar_Presets = new QToolBar(row);
    ToolBar_Presets->setObjectName(QStringLiteral("ToolBar_Presets"));
    ToolBar_Presets->setIconSize(QSize(16, 16));
    // The hint serves as the action's text and as its tooltip. The toolbar owns the action; the
    // object name is what lookups by name find.
    auto action = [this](const char* name, QStyle::StandardPixmap icon, const QString& hint) {
        QAction* a = ToolBar_Presets->addAction(style()->standardIcon(icon), hint);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(hint);
        return a;
    };
    TBItem_AddPreset = action("TBItem_AddPreset", QStyle::SP_FileDialogNewFolder,
                              QStringLiteral("Add Current Settings as New Preset"));
    TBItem_DeletePreset = action("TBItem_DeletePreset", QStyle::SP_TrashIcon,
                                 QStringLiteral("Delete the Current Preset"));
    ToolBar_Presets->addSeparator();
    TBItem_LoadPreset = action("TBItem_LoadPreset", QStyle::SP_DialogOpenButton,
                               QStringLiteral("Import Presets from File"));
    TBItem_SavePreset = action("TBItem_SavePreset", QStyle::SP_DialogSaveButton,
                               QStringLiteral("Export Presets to File.."));
    // Starts without items and with index -1, the same state UpdateLayout puts it in once a
    // setting is changed by hand.
    ComboBox_Presets
        = MakeCombo(QStringLiteral("ComboBox_Presets"),
                    QStringLiteral("Load a Preset for Import Settings"), QStringList());
    ComboBox_Presets->setParent(row);
    l->addWidget(ToolBar_Presets);
    l->addWidget(ComboBox_Presets, 1);
    fMainLayout->addWidget(row);
}

// Builds the folder group and the file group. The rows are only created here in a first order;
// which of them show, and in what order, is decided by UpdateLayout from the naming rules.
void TCv_ImportOptionsFrame::BuildNamingPage()
{
    auto* page = new QWidget(PageControl);
    page->setObjectName(QStringLiteral("TabSheet_Naming"));
    auto* pageLayout = new QVBoxLayout(page);

    // Folders.
    auto* folders = new QGroupBox(QStringLiteral("Folders"), page);
    auto* fl = new QVBoxLayout(folders);
    // The position of a text is its meaning: CvFolderNamingOption turns the index into a naming
    // option and CvFolderNamingIndexOf turns it back. Reordering the texts without those two would
    // store a different rule from the one shown.
    ComboBox_Folders_RenameFormat
        = MakeCombo(QStringLiteral("ComboBox_Folders_RenameFormat"),
                    QStringLiteral("Change Naming Criteria for Folders"),
                    { QStringLiteral("Date | Subject"), QStringLiteral("Subject | Date"),
                      QStringLiteral("Subject") });
    ComboBox_Folders_RenameFormat->setParent(folders);
    fl->addWidget(ComboBox_Folders_RenameFormat);
    // The movable rows have a layout of their own, so PlaceRows can count from 0 whatever else the
    // group holds above or below them.
    fFolderRows = new QVBoxLayout;
    fl->addLayout(fFolderRows);
    Edit_FolderSubject = MakeEdit(QStringLiteral("Edit_FolderSubject"),
                                  QStringLiteral("Choose a Subject for Folders"));
    Row_FolderSubject = MakeRow(folders, QStringLiteral("Row_FolderSubject"),
                                QStringLiteral("Subject"), { Edit_FolderSubject });
    Edit_SepMain_Folders = MakeEdit(QStringLiteral("Edit_SepMain_Folders"), QString(), 40);
    Row_FolderSeparator
        = MakeRow(folders, QStringLiteral("Row_FolderSeparator"), QStringLiteral("Separator"),
                  { Edit_SepMain_Folders }, &Label_SepMain_Folders);
    // The items are the entries of CvFolderDateStyles in table order, so item i stands for table
    // entry i. GetFolderDatePattern relies on that when it takes the pattern by index.
    ComboBox_Folders_DateStyle
        = MakeCombo(QStringLiteral("ComboBox_Folders_DateStyle"),
                    QStringLiteral("Change the Date Format for Folders"), [] {
                        QStringList items;
                        for (const TCv_FolderDateStyle& s : CvFolderDateStyles)
                            items << QLatin1String(s.text);
                        return items;
                    }());
    Row_FolderDate = MakeRow(folders, QStringLiteral("Row_FolderDate"), QStringLiteral("Date"),
                             { ComboBox_Folders_DateStyle });
    fFolderRows->addWidget(Row_FolderDate);
    fFolderRows->addWidget(Row_FolderSeparator);
    fFolderRows->addWidget(Row_FolderSubject);
    Row_FoldersTree = new QWidget(folders);
    Row_FoldersTree->setObjectName(QStringLiteral("Row_FoldersTree"));
    {
        auto* l = new QHBoxLayout(Row_FoldersTree);
        l->setContentsMargins(0, 0, 0, 0);
        CheckBox_FoldersTree = new QCheckBox(QStringLiteral("Cascade"), Row_FoldersTree);
        CheckBox_FoldersTree->setObjectName(QStringLiteral("CheckBox_FoldersTree"));
        CheckBox_FoldersTree->setToolTip(
            QStringLiteral("Check this to Split Folders into SubFolders"));
        IntEdit_MaxIndent = new QSpinBox(Row_FoldersTree);
        IntEdit_MaxIndent->setObjectName(QStringLiteral("IntEdit_MaxIndent"));
        IntEdit_MaxIndent->setToolTip(QStringLiteral("Maximum number of indentations"));
        // The limits are the engine's own constants, so the control cannot offer a depth outside
        // them. QSpinBox moves a value set from outside the range to the nearest limit.
        IntEdit_MaxIndent->setRange(TCV_Engine_Params::MaxIndentLevelMin,
                                    TCV_Engine_Params::MaxIndentLevelMax);
        l->addWidget(CheckBox_FoldersTree);
        l->addWidget(IntEdit_MaxIndent);
        l->addStretch(1);
    }
    fl->addWidget(Row_FoldersTree);
    pageLayout->addWidget(folders);

    // Files.
    auto* files = new QGroupBox(QStringLiteral("Files"), page);
    auto* fil = new QVBoxLayout(files);
    // As with the folder names, the order of the texts is tied to CvFileNamingOption and
    // CvFileNamingIndexOf.
    ComboBox_Files_Renaming = MakeCombo(
        QStringLiteral("ComboBox_Files_Renaming"),
        QStringLiteral("Change Naming Criteria for Files"),
        { QStringLiteral("Timestamp | Description"), QStringLiteral("Description | Timestamp"),
          QStringLiteral("Description | Serial Nr"), QStringLiteral("Do not Rename") });
    ComboBox_Files_Renaming->setParent(files);
    fil->addWidget(ComboBox_Files_Renaming);
    fFileRows = new QVBoxLayout;
    fil->addLayout(fFileRows);
    Edit_minorSubject = MakeEdit(QStringLiteral("Edit_minorSubject"),
                                 QStringLiteral("Choose a Description for Files"));
    Edit_SepAuthor = MakeEdit(QStringLiteral("Edit_SepAuthor"),
                              QStringLiteral("Separator between Description and Author"), 30);
    Edit_Author
        = MakeEdit(QStringLiteral("Edit_Author"), QStringLiteral("Choose a Author for Files"));
    // Created without a parent, as MakeRow takes it over together with the edits. Description,
    // separator and author share one row, so they show and hide together.
    auto* authorLabel = new QLabel(QStringLiteral("Author"));
    Row_FileDescription
        = MakeRow(files, QStringLiteral("Row_FileDescription"), QStringLiteral("Description"),
                  { Edit_minorSubject, Edit_SepAuthor, authorLabel, Edit_Author });
    Edit_SepMain_Files = MakeEdit(QStringLiteral("Edit_SepMain_Files"),
                                  QStringLiteral("Separator between the Description and Time"), 40);
    // Sits in the separator's row but is shown and hidden on its own by UpdateLayout.
    Label_Serial = new QLabel(QStringLiteral("[Serial]"));
    Label_Serial->setObjectName(QStringLiteral("Label_Serial"));
    Row_FileSeparator = MakeRow(files, QStringLiteral("Row_FileSeparator"),
                                QStringLiteral("Separator"), { Edit_SepMain_Files, Label_Serial });
    // Item i is entry i of CvFileTimeStamps, which holds a date pattern and a time pattern for
    // each style; GetFileTimeStampPatterns reads both by this index.
    ComboBox_Files_DateTime_Style
        = MakeCombo(QStringLiteral("ComboBox_Files_DateTime_Style"),
                    QStringLiteral("Change the Date Format for Files"), [] {
                        QStringList items;
                        for (const TCv_FileTimeStampStyle& s : CvFileTimeStamps)
                            items << QLatin1String(s.text);
                        return items;
                    }());
    Row_FileTimeStamp = MakeRow(files, QStringLiteral("Row_FileTimeStamp"),
                                QStringLiteral("Time-Stamp"), { ComboBox_Files_DateTime_Style });
    fFileRows->addWidget(Row_FileDescription);
    fFileRows->addWidget(Row_FileSeparator);
    fFileRows->addWidget(Row_FileTimeStamp);
    pageLayout->addWidget(files);
    pageLayout->addStretch(1);
    PageControl->addTab(page, QStringLiteral("Ordering / Renaming"));
}

void TCv_ImportOptionsFrame::BuildOtherPage()
{
    auto* page = new QWidget(PageControl);
    page->setObjectName(QStringLiteral("TabSheet_Other"));
    auto* l = new QVBoxLayout(page);
    l->addWidget(new QLabel(QStringLiteral("File Name Capitalization"), page));
    // The item index is the enumeration's ordinal in both directions: ENV_TO_Observer converts it
    // back to the enumeration and Observer_TO_ENV casts the value to an index.
    ComboBox_Capitalization
        = MakeCombo(QStringLiteral("ComboBox_Capitalization"), QString(),
                    { QStringLiteral("As in Original"), QStringLiteral("Capitalize All"),
                      QStringLiteral("Capitalize Name"), QStringLiteral("Capitalize Extension"),
                      QStringLiteral("Uncapitalize All"), QStringLiteral("Uncapitalize Name"),
                      QStringLiteral("Uncapitalize Extension") });
    // Stops the build when a value is added to the enumeration without a text here. It checks the
    // count only, so a changed order must be carried over by hand.
    static_assert(Platform::EnumCount<TTB_Shell_FileRename_Capitalization>() == 7);
    ComboBox_Capitalization->setParent(page);
    l->addWidget(ComboBox_Capitalization);

    auto* separators = new QGroupBox(QStringLiteral("Date-Time Separators"), page);
    auto* sl = new QHBoxLayout(separators);
    // One date separator and one time separator serve both folders and files; the handlers write
    // them into both rules.
    Edit_SepDate = MakeEdit(QStringLiteral("Edit_SepDate"),
                            QStringLiteral("Separator for the digits in the date"), 40);
    Edit_SepTime = MakeEdit(QStringLiteral("Edit_SepTime"),
                            QStringLiteral("Separator for the digits in the time"), 40);
    sl->addWidget(new QLabel(QStringLiteral("Date"), separators));
    Edit_SepDate->setParent(separators);
    sl->addWidget(Edit_SepDate);
    sl->addWidget(new QLabel(QStringLiteral("Time"), separators));
    Edit_SepTime->setParent(separators);
    sl->addWidget(Edit_SepTime);
    sl->addStretch(1);
    l->addWidget(separators);

    CheckBox_UseExif = new QCheckBox(QStringLiteral("Use Exif Dates"), page);
    CheckBox_UseExif->setObjectName(QStringLiteral("CheckBox_UseExif"));
    CheckBox_UseExif->setToolTip(QStringLiteral(
        "Use the Exif Dates when available to compose the name of the file and the folders"));
    CheckBox_FileTypeFolder = new QCheckBox(QStringLiteral("Add Type Folder"), page);
    CheckBox_FileTypeFolder->setObjectName(QStringLiteral("CheckBox_FileTypeFolder"));
    CheckBox_TypeFolder_Capitalized = new QCheckBox(QStringLiteral("Capitalize Type Folder"), page);
    CheckBox_TypeFolder_Capitalized->setObjectName(
        QStringLiteral("CheckBox_TypeFolder_Capitalized"));
    Button_Separators_SetDefault = new QPushButton(QStringLiteral("Reset Options"), page);
    Button_Separators_SetDefault->setObjectName(QStringLiteral("Button_Separators_SetDefault"));
    Button_Separators_SetDefault->setToolTip(QStringLiteral("Reset all Settings to Default"));
    l->addWidget(CheckBox_UseExif);
    l->addWidget(CheckBox_FileTypeFolder);
    l->addWidget(CheckBox_TypeFolder_Capitalized);
    l->addWidget(Button_Separators_SetDefault, 0, Qt::AlignLeft);
    l->addStretch(1);
    PageControl->addTab(page, QStringLiteral("Formatting Other "));
}

// Connects the controls along two paths. Choices, check boxes and the depth go to ENV_TO_Observer,
// which copies everything and raises the main change at once. Typed text goes to TypedEdit, which
// stores one value and leaves the change to the scheduler, so that not every keystroke sets it
// off.
void TCv_ImportOptionsFrame::ConnectHandlers()
{
    // Choices and check boxes: a full copy into the settings, the control being the sender.
    for (QComboBox* combo :
         { ComboBox_Folders_RenameFormat, ComboBox_Folders_DateStyle, ComboBox_Files_Renaming,
           ComboBox_Files_DateTime_Style, ComboBox_Capitalization }) {
        // This signal also comes when the program sets the index. ENV_TO_Observer tells the cases
        // apart by the observer's Enabled state, which the filling routines switch off.
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, combo] { ENV_TO_Observer(combo); });
    }
    for (QCheckBox* box : { CheckBox_FoldersTree, CheckBox_UseExif, CheckBox_FileTypeFolder,
                            CheckBox_TypeFolder_Capitalized }) {
        connect(box, &QCheckBox::toggled, this, [this, box] { ENV_TO_Observer(box); });
    }
    connect(IntEdit_MaxIndent, &QSpinBox::valueChanged, this,
            [this] { ENV_TO_Observer(IntEdit_MaxIndent); });

    // Typed edits.
    connect(Edit_FolderSubject, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Capturing the text by reference is enough, because TypedEdit calls the function before
        // it returns and does not keep it.
        TypedEdit([&](TCV_Observer* o) { o->SetParams_Folder_Subject(text); });
    });
    connect(Edit_minorSubject, &QLineEdit::textChanged, this, [this](const QString& text) {
        TypedEdit([&](TCV_Observer* o) { o->SetParams_Files_Subject(text); });
    });
    connect(Edit_Author, &QLineEdit::textChanged, this, [this](const QString& text) {
        TypedEdit([&](TCV_Observer* o) { o->SetParams_Files_Author(text); });
    });
    connect(Edit_SepMain_Folders, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The rule is stored as a whole: it is read, one field is changed and it is written back,
        // so the other fields keep what the settings hold, not what the controls show.
        TypedEdit([&](TCV_Observer* o) {
            TTB_Shell_FolderRenameFormat f = o->Params_Folder_RenameFormat();
            f.Sep_Main = text;
            o->SetParams_Folder_RenameFormat(f);
        });
    });
    connect(Edit_SepMain_Files, &QLineEdit::textChanged, this, [this](const QString& text) {
        TypedEdit([&](TCV_Observer* o) {
            TTB_Shell_FileRenameFormat f = o->Params_Files_RenameFormat();
            f.Sep_Main = text;
            o->SetParams_Files_RenameFormat(f);
        });
    });
    connect(Edit_SepAuthor, &QLineEdit::textChanged, this, [this](const QString& text) {
        TypedEdit([&](TCV_Observer* o) {
            TTB_Shell_FileRenameFormat f = o->Params_Files_RenameFormat();
            f.Sep_FileAuthor = text;
            o->SetParams_Files_RenameFormat(f);
        });
    });
    connect(Edit_SepDate, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Both rules are changed within one TypedEdit, so the pair is stored before the single
        // pending mark is set. With "-" typed, folders and files both get "-" as date separator.
        TypedEdit([&](TCV_Observer* o) {
            TTB_Shell_FolderRenameFormat folders = o->Params_Folder_RenameFormat();
            folders.Sep_Date = text;
            o->SetParams_Folder_RenameFormat(folders);
            TTB_Shell_FileRenameFormat files = o->Params_Files_RenameFormat();
            files.Sep_Date = text;
            o->SetParams_Files_RenameFormat(files);
        });
    });
    connect(Edit_SepTime, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The time separator is shared by both rules in the same way.
        TypedEdit([&](TCV_Observer* o) {
            TTB_Shell_FolderRenameFormat folders = o->Params_Folder_RenameFormat();
            folders.Sep_Time = text;
            o->SetParams_Folder_RenameFormat(folders);
            TTB_Shell_FileRenameFormat files = o->Params_Files_RenameFormat();
            files.Sep_Time = text;
            o->SetParams_Files_RenameFormat(files);
        });
    });

    connect(Button_Separators_SetDefault, &QPushButton::clicked, this,
            [this] { Button_Separators_SetDefaultClick(); });
    connect(TBItem_AddPreset, &QAction::triggered, this, [this] { TBItem_AddPresetClick(); });
    connect(TBItem_DeletePreset, &QAction::triggered, this, [this] { TBItem_DeletePresetClick(); });
    connect(TBItem_LoadPreset, &QAction::triggered, this, [this] { TBItem_LoadPresetClick(); });
    connect(TBItem_SavePreset, &QAction::triggered, this, [this] { TBItem_SavePresetClick(); });
    // activated comes only from a choice by the user, even of the item already selected.
    // currentIndexChanged would also report selections made by the program.
    connect(ComboBox_Presets, &QComboBox::activated, this, [this] { ComboBox_PresetsClick(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
}

// ---- Copies between the controls and the settings
// ------------------------------------------------

void TCv_ImportOptionsFrame::TypedEdit(const std::function<void(TCV_Observer* o)>& store)
{
    // The frame is made before gObserver at start-up, so a null observer is a normal state here
    // and means there is nothing to store into yet.
    TCV_Observer* o = gObserver.get();
    if (!o || !o->Enabled())
        return; // filled by the program, not typed
    // While the observer is off, this frame's own handlers return at once, so a control that
    // changes as a result of the store cannot start a second one.
    o->SetEnabled(false);
    {
        // The guard switches the observer on again even when the store throws; in that case the
        // pending mark below is not reached.
        const auto enable = qScopeGuard([o] { o->SetEnabled(true); });
        store(o);
    }
    MarkPending();
}

// Announces a typed change to the scheduler, with this frame as its source. Without a scheduler
// the value is stored all the same and nothing is announced.
void TCv_ImportOptionsFrame::MarkPending()
{
    if (gObserverScheduler)
        gObserverScheduler->ReadyToFire(this);
}

// Copies every setting the controls show into the observer, whichever control changed, then raises
// one main change and refreshes the layout. The controls must therefore be up to date as a whole:
// a stale one would overwrite its setting. The sender only matters to UpdateLayout.
void TCv_ImportOptionsFrame::ENV_TO_Observer(QObject* sender)
{
    TCV_Observer* o = gObserver.get();
    if (!o || !o->Enabled())
        return;
    // Off during the copy, so that the many setters below do not lead back into this routine; the
    // guard's main change stands for all of them.
    o->SetEnabled(false);
    {
        // Whatever happens on the way, the settings model is switched on again and one main
        // change follows.
        const auto done = qScopeGuard([o] {
            o->SetEnabled(true);
            o->GenerateMainEvent(true);
        });
        // 1. Folder subject and cascading.
        o->SetParams_Folder_Subject(Edit_FolderSubject->text());
        o->SetParams_Folder_Indent(CheckBox_FoldersTree->isChecked());
        o->SetParams_Folder_MaxIndentLevel(IntEdit_MaxIndent->value());
        // 2. The folder rule.
        TTB_Shell_FolderRenameFormat folders = o->Params_Folder_RenameFormat();
        // One check box feeds the Exif flag of both rules, here and in the file rule below, so
        // folders and file names follow the same choice of date.
        folders.UseExifDate = CheckBox_UseExif->isChecked();
        folders.AddFileTypeFolder = CheckBox_FileTypeFolder->isChecked();
        folders.TypeFolder_Capitalized = CheckBox_TypeFolder_Capitalized->isChecked();
        folders.Sep_Main = Edit_SepMain_Folders->text();
        folders.Sep_Date = Edit_SepDate->text();
        folders.Sep_Time = Edit_SepTime->text();
        folders.Sep_Subject.clear();
        // The present pattern is passed in as the fallback: with no style selected, the rule keeps
        // it instead of getting an empty one.
        folders.DateFormat = GetFolderDatePattern(folders.DateFormat);
        // An index of -1 means that nothing was chosen yet; the rule then keeps its option.
        if (ComboBox_Folders_RenameFormat->currentIndex() >= 0)
            folders.RenameOptions
                = CvFolderNamingOption(ComboBox_Folders_RenameFormat->currentIndex());
        // 3. How the import groups the files follows from the folder rule.
        o->SetParams_Files_PickMode(TB_FolderFormatPickMode(folders, folders.UseExifDate));
        // The pick mode above was worked out from this same local rule once its fields were
        // complete, so the grouping and the stored rule agree. Changing a field between the two
        // calls would break that.
        o->SetParams_Folder_RenameFormat(folders);
        // 4. Author and description.
        o->SetParams_Files_Author(Edit_Author->text());
        o->SetParams_Files_Subject(Edit_minorSubject->text());
        // 5. The file rule.
        TTB_Shell_FileRenameFormat files = o->Params_Files_RenameFormat();
        files.UseExifDate = CheckBox_UseExif->isChecked();
        files.Sep_Main = Edit_SepMain_Files->text();
        files.Sep_Date = Edit_SepDate->text();
        files.Sep_Time = Edit_SepTime->text();
        files.Sep_FileSubject.clear();
        files.Sep_FileAuthor = Edit_SepAuthor->text();
        // Both patterns are passed by reference and stay as they are when no style is selected.
        GetFileTimeStampPatterns(files.DateFormat, files.TimeFormat);
        if (ComboBox_Files_Renaming->currentIndex() >= 0)
            files.RenameOptions = CvFileNamingOption(ComboBox_Files_Renaming->currentIndex());
        // Without a selection the capitalization stays as the rule has it.
        if (ComboBox_Capitalization->currentIndex() >= 0)
            files.CapitalizeOptions
                = Platform::EnumFromOrdinal<TTB_Shell_FileRename_Capitalization>(
                    ComboBox_Capitalization->currentIndex(), files.CapitalizeOptions);
        o->SetParams_Files_RenameFormat(files);
    }
    // 6. (The main change went out above.)
    UpdateLayout(sender);
}

// Fills the controls from the settings, the reverse of ENV_TO_Observer, without raising a main
// change. It must also be called after the settings were replaced from elsewhere, or the next full
// copy from the controls would write the old values back.
void TCv_ImportOptionsFrame::Observer_TO_ENV()
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    // The earlier state is kept and restored, not simply set to on, so that a caller that had
    // switched the observer off finds it off afterwards.
    const bool wasEnabled = o->Enabled();
    // Needed before the first control is set. Otherwise a changed Exif box would run
    // ENV_TO_Observer at once, and that would copy the separators still in the edits over the
    // settings about to be shown.
    o->SetEnabled(false);
    {
        const auto restore = qScopeGuard([o, wasEnabled] { o->SetEnabled(wasEnabled); });
        // Both rules are taken before any control changes, so all the controls are filled from the
        // same state.
        const TTB_Shell_FolderRenameFormat folders = o->Params_Folder_RenameFormat();
        const TTB_Shell_FileRenameFormat files = o->Params_Files_RenameFormat();
        CheckBox_UseExif->setChecked(folders.UseExifDate);
        CheckBox_FileTypeFolder->setChecked(folders.AddFileTypeFolder);
        CheckBox_TypeFolder_Capitalized->setChecked(folders.TypeFolder_Capitalized);
        Edit_SepMain_Folders->setText(folders.Sep_Main);
        Edit_SepDate->setText(folders.Sep_Date);
        Edit_SepTime->setText(folders.Sep_Time);
        Edit_SepMain_Files->setText(files.Sep_Main);
        Edit_SepAuthor->setText(files.Sep_FileAuthor);
        SetFolderDateStyle(folders.DateFormat);
        Edit_FolderSubject->setText(o->Params_Folder_Subject());
        CheckBox_FoldersTree->setChecked(o->Params_Folder_Indent());
        IntEdit_MaxIndent->setValue(o->Params_Folder_MaxIndentLevel());
        // An option without an entry in the list gives a negative index and leaves the selection
        // as it is.
        if (const int i = CvFolderNamingIndexOf(folders.RenameOptions); i >= 0)
            ComboBox_Folders_RenameFormat->setCurrentIndex(i);
        SetFileTimeStampStyle(files.DateFormat, files.TimeFormat);
        Edit_minorSubject->setText(o->Params_Files_Subject());
        Edit_Author->setText(o->Params_Files_Author());
        if (const int i = CvFileNamingIndexOf(files.RenameOptions); i >= 0)
            ComboBox_Files_Renaming->setCurrentIndex(i);
        ComboBox_Capitalization->setCurrentIndex(int(files.CapitalizeOptions));
    }
    // A null sender says that nobody changed a setting by hand, so the preset combo box keeps its
    // selection.
    UpdateLayout(nullptr);
}

// The light version of Observer_TO_ENV for the folder subject and the file description alone. It
// leaves the layout untouched, since neither text has a part in what UpdateLayout decides.
void TCv_ImportOptionsFrame::RefreshSubjectEdits()
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    const bool wasEnabled = o->Enabled();
    // setText emits textChanged just as typing does. With the observer off, TypedEdit returns at
    // once and the text is not stored again or marked as pending.
    o->SetEnabled(false);
    const auto restore = qScopeGuard([o, wasEnabled] { o->SetEnabled(wasEnabled); });
    // Set only when different, so that an edit being typed in keeps its cursor.
    if (Edit_FolderSubject->text() != o->Params_Folder_Subject())
        Edit_FolderSubject->setText(o->Params_Folder_Subject());
    if (Edit_minorSubject->text() != o->Params_Files_Subject())
        Edit_minorSubject->setText(o->Params_Files_Subject());
}

// Returns the pattern of the selected style, or the given one when the index is outside the table,
// as it is with -1 for no selection.
QString TCv_ImportOptionsFrame::GetFolderDatePattern(const QString& current) const
{
    const int i = ComboBox_Folders_DateStyle->currentIndex();
    return i >= 0 && i < CvFolderDateStyleCount ? QString::fromLatin1(CvFolderDateStyles[i].pattern)
                                                : current;
}

// Selects the style that has this pattern. A pattern outside the table does not clear the combo
// box; the earlier selection stays.
void TCv_ImportOptionsFrame::SetFolderDateStyle(const QString& pattern)
{
    if (const int i = CvFolderDateStyleIndexOf(pattern); i >= 0)
        ComboBox_Folders_DateStyle->setCurrentIndex(i);
}

// Sets both patterns or neither, because a date pattern and a time pattern belong together as one
// style. The caller's values remain when nothing valid is selected.
void TCv_ImportOptionsFrame::GetFileTimeStampPatterns(QString& datePattern,
                                                      QString& timePattern) const
{
    const int i = ComboBox_Files_DateTime_Style->currentIndex();
    if (i < 0 || i >= CvFileTimeStampCount)
        return;
    datePattern = QString::fromLatin1(CvFileTimeStamps[i].datePattern);
    timePattern = QString::fromLatin1(CvFileTimeStamps[i].timePattern);
}

// The style is looked up by both patterns together, as a date pattern alone need not tell two
// styles apart. Without a match the selection stays.
void TCv_ImportOptionsFrame::SetFileTimeStampStyle(const QString& datePattern,
                                                   const QString& timePattern)
{
    if (const int i = CvFileTimeStampIndexOf(datePattern, timePattern); i >= 0)
        ComboBox_Files_DateTime_Style->setCurrentIndex(i);
}

// Puts the rows into the given order from index `first` on. All of them leave the layout before
// the first goes back, as removing one later would shift the indexes already used. With first 0
// and the rows subject, separator, date they end at 0, 1 and 2. removeWidget neither deletes nor
// hides a row, so its contents and visibility last through the move.
void TCv_ImportOptionsFrame::PlaceRows(QBoxLayout* layout, int first, const QList<QWidget*>& rows)
{
    for (QWidget* row : rows)
        layout->removeWidget(row);
    int at = first;
    for (QWidget* row : rows)
        layout->insertWidget(at++, row);
}

// Shows, hides and orders the rows to suit the naming rules. It reads the rules from the observer,
// not from the combo boxes, so the settings must be stored first; both copying routines call it as
// their last step.
void TCv_ImportOptionsFrame::UpdateLayout(QObject* sender)
{
    // 1. Settings changed here no longer equal a preset.
    if (sender && sender != ComboBox_Presets) {
        // The blocker keeps the change of index from reaching anything connected to the combo box,
        // for this is only a change of display.
        const QSignalBlocker block(ComboBox_Presets);
        ComboBox_Presets->setCurrentIndex(-1);
    }
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    // The type folder flag is the one input taken from its control; the other three come from the
    // stored settings.
    const TCv_ImportOptionsLayout l = CvImportOptionsLayoutFor(
        o->Params_Folder_RenameFormat().RenameOptions, o->Params_Files_RenameFormat().RenameOptions,
        o->Params_Folder_Indent(), CheckBox_FileTypeFolder->isChecked());
    // 2. Folders.
    Row_FolderSeparator->setVisible(l.folderDateRows);
    // Separator, date and cascading rows share one flag, so they appear and disappear together,
    // while the subject row stays.
    Row_FolderDate->setVisible(l.folderDateRows);
    Row_FoldersTree->setVisible(l.folderDateRows);
    // Hidden rows are placed as well, so they are in the right position when a later rule shows
    // them again. Only the two outer rows trade places; the separator stays between them.
    if (l.folderDateFirst)
        PlaceRows(fFolderRows, 0, { Row_FolderDate, Row_FolderSeparator, Row_FolderSubject });
    else
        PlaceRows(fFolderRows, 0, { Row_FolderSubject, Row_FolderSeparator, Row_FolderDate });
    // 3. Files.
    Row_FileDescription->setVisible(l.fileDescription);
    // Separator and time stamp have flags of their own, unlike the folder rows, because a serial
    // number can take the place of the time stamp.
    Row_FileSeparator->setVisible(l.fileSeparator);
    Row_FileTimeStamp->setVisible(l.fileTimeStamp);
    Label_Serial->setVisible(l.serialLabel);
    // The same exchange as for the folders, on the files' own layout.
    if (l.fileTimeStampFirst)
        PlaceRows(fFileRows, 0, { Row_FileTimeStamp, Row_FileSeparator, Row_FileDescription });
    else
        PlaceRows(fFileRows, 0, { Row_FileDescription, Row_FileSeparator, Row_FileTimeStamp });
    // 4. The folder separator's hint.
    Edit_SepMain_Folders->setToolTip(l.folderSeparatorHint);
    // 5. Cascading depth and the type folder's capitals.
    IntEdit_MaxIndent->setVisible(l.maxIndent);
    // The box is disabled, not hidden, and keeps its check mark, which ENV_TO_Observer goes on
    // copying into the folder rule.
    CheckBox_TypeFolder_Capitalized->setEnabled(l.typeFolderCapitalizedEnabled);
}

// ---- Reset
// -----------------------------------------------------------------------------------------

void TCv_ImportOptionsFrame::Button_Separators_SetDefaultClick()
{
    // Resets in three steps: the default separators go into the settings, the settings into the
    // controls, and the controls back through the ordinary copy, which raises the main change.
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    const Platform::PromptButton answer = Platform::CurrentPrompts().Ask(
        QStringLiteral("Confirm"),
        QStringLiteral("Are you sure you want to reset the settings to default values?"),
        Platform::PromptIcon::Question, Platform::PromptButtonSet::OkCancel);
    // Anything but Ok leaves the settings and the controls as they are.
    if (answer != Platform::PromptButton::Ok)
        return;
    {
        // The inner block ends the switched-off state before the copies below. ENV_TO_Observer
        // returns at once while the observer is off, so without the block the reset would raise no
        // main change.
        const bool wasEnabled = o->Enabled();
        o->SetEnabled(false);
        const auto restore = qScopeGuard([o, wasEnabled] { o->SetEnabled(wasEnabled); });
        const TTB_Shell_FolderRenameFormat& defFolders = TB_DefaultFolderRenameFormat();
        // Starts from the present rule and replaces its separators alone, so the naming option,
        // the date pattern and the check box flags pass through unchanged.
        TTB_Shell_FolderRenameFormat folders = o->Params_Folder_RenameFormat();
        folders.Sep_Main = defFolders.Sep_Main;
        folders.Sep_Date = defFolders.Sep_Date;
        folders.Sep_Time = defFolders.Sep_Time;
        folders.Sep_Subject = defFolders.Sep_Subject;
        o->SetParams_Folder_RenameFormat(folders);
        const TTB_Shell_FileRenameFormat& defFiles = TB_DefaultFileRenameFormat();
        // The file rule is treated the same way, with the separator before the author included.
        TTB_Shell_FileRenameFormat files = o->Params_Files_RenameFormat();
        files.Sep_Main = defFiles.Sep_Main;
        files.Sep_Date = defFiles.Sep_Date;
        files.Sep_Time = defFiles.Sep_Time;
        files.Sep_FileSubject = defFiles.Sep_FileSubject;
        files.Sep_FileAuthor = defFiles.Sep_FileAuthor;
        o->SetParams_Files_RenameFormat(files);
    }
    // The controls must be filled first. In the other order, the copy from the controls would put
    // the old separators back over the defaults just stored.
    Observer_TO_ENV();
    // The button as sender is not the preset combo box, so UpdateLayout also clears the selected
    // preset, which the settings may no longer match.
    ENV_TO_Observer(Button_Separators_SetDefault);
}
