/*
 * Turns an import plan into the text a user confirms, and builds the dialog that shows it.
 * GetImportPlanText adds its lines in a fixed order: how many files, where to, how folders and
 * files are named, and last what cannot be named. The two description helpers return nullopt when
 * a rule has no sentence of its own, and that line is then left out. The dialog does not fetch the
 * plan itself: Memo1 and Edit1 start empty for the caller to fill, and the answer comes back
 * through accept or reject.
 */
#include "CV_ConfirmDLG.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

#include <optional>

namespace {

// The line that tells how the folders are named, when the rule and mode have one.
std::optional<QString> FolderDescription(const TCV_ImportPlan& plan)
{
    // The pick mode is first reduced to a folder grouping, since the sentences differ only by
    // year, month or day; a grouping other than these three leaves the inner switch and ends in
    // nullopt.
    const TTB_Shell_FolderNodes_PickMode grouping = TB_PickModeToNodesPickMode(plan.pickMode);
    switch (plan.folderRule) {
    case rfd_Subject_Date:
        switch (grouping) {
        case fn_PicksameYear:
            return QStringLiteral("Folders will be created by Subject, Year in the format:");
        case fn_PicksameYearMonth:
            return QStringLiteral("Folders will be created by Subject, Year/Month in the format:");
        case fn_PickSameDate:
            return QStringLiteral(
                "Folders will be created by Subject, Year/Month/Day in this format:");
        default:
            break;
        }
        return std::nullopt;
    case rfd_Date_Subject:
        switch (grouping) {
        case fn_PicksameYear:
            return QStringLiteral("Folders will be created by Year, Subject in the format:");
        case fn_PicksameYearMonth:
            return QStringLiteral("Folders will be created by Year/Month, Subject in the format:");
        case fn_PickSameDate:
            return QStringLiteral(
                "Folders will be created by Year/Month/Day, Subject in this format:");
        default:
            break;
        }
        return std::nullopt;
    case rfd_Subject:
        // Without folders the files go straight into the destination: the line stays empty.
        return plan.folders > 0
            ? QStringLiteral("A Folder will be created with the name of the Subject:")
            : QString();
    case rfd_usenumeration:
    case rfd_Custom:
        break;
    }
    return std::nullopt;
}

// The line that tells how the files are named, when the rule has one.
std::optional<QString> FileDescription(TTB_Shell_FileRenameOptions rule)
{
    // The cases are listed without a default; rf_Custom drops out to nullopt, so that only the
    // sample shows how the files are named.
    switch (rule) {
    case rf_Subject_Date:
        return QStringLiteral(
            "Files will be renamed by Description, Author, Date-Time in the format:");
    case rf_Date_Subject:
        return QStringLiteral(
            "Files will be renamed by Date-Time, Description, Author in the format:");
    case rf_donotrename:
        return QStringLiteral("File names will remain as the original ones");
    case rf_usenumeration:
        return QStringLiteral(
            "Files will be renamed by Description, Author, Serial Number in the format:");
    case rf_Custom:
        break;
    }
    return std::nullopt;
}

} // namespace

QString GetImportPlanText(const TCV_ImportPlan& plan)
{
    // Any mode other than imMOVE reads as COPY: 12 files out of 40 thumbs give "You will COPY 12
    // (of 40) files".
    const QString verb = plan.mode == imMOVE ? QStringLiteral("MOVE") : QStringLiteral("COPY");
    QStringList lines;
    lines << QStringLiteral("You will %1 %2 (of %3) files")
                 .arg(verb, QString::number(plan.filesToImport), QString::number(plan.thumbsInAll));
    if (plan.folders > 0)
        lines << QString::number(plan.folders) + QStringLiteral(" folders will be created under:");
    else
        lines << QStringLiteral("directly to destination folder:");
    lines << QLatin1Char('"') + plan.destPath + QLatin1Char('"');

    // Tests whether there is a value, not whether it has text: rfd_Subject with no folders gives
    // an empty string and so adds a blank line, while nullopt adds none.
    if (const std::optional<QString> folderLine = FolderDescription(plan))
        lines << *folderLine;
    // The empty QString puts a blank line before the sample; without a sample both are left out.
    if (!plan.folderSample.isEmpty())
        lines << QString() << plan.folderSample;

    lines << QString();

    if (const std::optional<QString> fileLine = FileDescription(plan.fileRule))
        lines << *fileLine;
    if (!plan.fileSample.isEmpty())
        lines << QString() << plan.fileSample;

    // The .arg belongs to the plural text alone, as the singular one has no %1 to fill. The
    // reasons in namingProblems are listed only when the count is above zero.
    if (plan.filesNotNamed > 0) {
        lines << QString()
              << (plan.filesNotNamed == 1
                      ? QStringLiteral("1 file cannot be named by these rules and will not be "
                                       "imported:")
                      : QStringLiteral("%1 files cannot be named by these rules and will not be "
                                       "imported:")
                            .arg(plan.filesNotNamed));
        lines << plan.namingProblems;
    }

    return lines.join(QLatin1Char('\n'));
}

// ---- Dialog -------------------------------------------------------------------------------------

TCV_ConfirmDLG_form::TCV_ConfirmDLG_form(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("CV_ConfirmDLG_form"));
    setWindowTitle(QStringLiteral("Confirm"));
    auto* layout = new QVBoxLayout(this);

    Label_Heading = new QLabel(QStringLiteral("Please Confirm before Proceeding.."), this);
    Label_Heading->setObjectName(QStringLiteral("Label_Heading"));
    layout->addWidget(Label_Heading);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    // Without wrapping each plan line stays on one row, so a long destination path scrolls instead
    // of breaking.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(Memo1, 1);

    Label_Subject = new QLabel(
        QStringLiteral("Please verify the Subject you have chosen for the Folders:"), this);
    Label_Subject->setObjectName(QStringLiteral("Label_Subject"));
    layout->addWidget(Label_Subject);

    auto* subjectRow = new QHBoxLayout();
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    // Changing a copy of the edit's own font keeps family and size and alters only the weight.
    QFont bold = Edit1->font();
    bold.setBold(true);
    Edit1->setFont(bold);
    Label_SubjectMissing = new QLabel(QStringLiteral("[Missing]"), this);
    Label_SubjectMissing->setObjectName(QStringLiteral("Label_SubjectMissing"));
    subjectRow->addWidget(Edit1, 1);
    subjectRow->addWidget(Label_SubjectMissing);
    layout->addLayout(subjectRow);

    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch(1);
    Button_Confirm = new QPushButton(QStringLiteral("CONFIRM"), this);
    Button_Confirm->setObjectName(QStringLiteral("Button_Confirm"));
    QFont boldButton = Button_Confirm->font();
    boldButton.setBold(true);
    Button_Confirm->setFont(boldButton);
    // As the default button, CONFIRM is also pressed by Enter.
    Button_Confirm->setDefault(true);
    Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Button_Cancel->setObjectName(QStringLiteral("Button_Cancel"));
    buttonRow->addWidget(Button_Confirm);
    buttonRow->addWidget(Button_Cancel);
    layout->addLayout(buttonRow);

    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(Button_Confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button_Cancel, &QPushButton::clicked, this, &QDialog::reject); // Esc too
    // textChanged reports later changes only, so the mark is set once here for the empty text the
    // edit starts with.
    Edit1Change();

    // The size is set before the move, because the centring below reads it through rect().
    resize(480, 380);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TCV_ConfirmDLG_form::Edit1Change()
{
    Label_SubjectMissing->setVisible(Edit1->text().isEmpty());
}
