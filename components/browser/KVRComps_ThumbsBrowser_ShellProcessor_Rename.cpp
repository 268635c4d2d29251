// The rename engine of the file-operation processor: new file names, folder node names with
// their pieces, the sample texts of a rule, and date comparison.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"

#include "KVRComps_ThumbsBrowser_DeviceItems.h"

#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "Paths.h"

namespace {

// The name of a file or folder without its extension, and its extension with the dot.
void SplitName(const QString& fileName, QString& base, QString& ext)
{
    const QString name = Platform::ExtractFileName(fileName);
    ext = Platform::ExtractFileExt(name);
    base = name.left(name.size() - ext.size());
}

// True when a time pattern ends with a millisecond run of three (ZZZ, any case).
bool EndsWithMilliseconds(const QString& pattern)
{
    const int n = int(pattern.size());
    int run = 0;
    while (
        run < n
        && (pattern[n - 1 - run] == QLatin1Char('Z') || pattern[n - 1 - run] == QLatin1Char('z')))
        ++run;
    return run == 3;
}

// Why a text a rule makes cannot be one file or folder name; "" when it can. `what` names the
// text for the user.
QString NameProblem(const QString& name, const QString& what)
{
    if (Platform::IsValidNameComponent(name))
        return QString();
    if (name.isEmpty())
        return QStringLiteral("%1 is empty").arg(what);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("%1 is \"%2\"").arg(what, name);
    if (name.toUtf8().size() > Platform::NameMaxBytes)
        return QStringLiteral("%1 is longer than %2 bytes").arg(what).arg(Platform::NameMaxBytes);
    return QStringLiteral("%1 is not a valid name").arg(what);
}

// The date text of a folder rule for a date (the rule's date format, in the given locale).
QString FolderDateText(const TTB_Shell_FolderRenameFormat& f, TDateTime date, const QLocale& locale)
{
    return Platform::FormatDateTime(f.DateFormat, date, locale);
}

} // namespace

TDateTime TThumbsBrowserShellProcessor::UsableDate(const TThumbEx* theThumb) const
{
    if (!theThumb)
        return 0;
    const TDateTime exif = theThumb->SourceExifFileDate();
    if (TB_IsDateFromYear(MinExifYear, exif))
        return exif;
    return theThumb->SourceFileDate();
}

QString TThumbsBrowserShellProcessor::SH_OP_ReturnRenamedFile(
    bool bUseDefaultFormat, const TThumbEx* theThumb, const QString& tofolder, int idx,
    const TTB_Shell_FileRenameFormat& RenameFormat, bool checkexistence, QString* problem) const
{
    if (problem)
        problem->clear();
    if (!theThumb)
        return QString();
    const TTB_Shell_FileRenameFormat& f
        = bUseDefaultFormat ? fDefaultFormat_FileRename : RenameFormat;
    // A camera or device item is named by its own name on the device, made safe as a PC name.
    const QString source = TB_IsDeviceThumb(theThumb) ? TB_DeviceItemFileName(theThumb)
                                                      : theThumb->SourceFileName();
    QString srcBase, srcExt;
    SplitName(source, srcBase, srcExt);

    const QString fixed = Platform::CleanNamePart(f.FixedStr);
    const QString sepMain = Platform::CleanNamePart(f.Sep_Main);

    // Variable part.
    QString part;
    if (f.RenameOptions == rf_Subject_Date || f.RenameOptions == rf_Date_Subject) {
        TDateTime date
            = f.UseExifDate ? theThumb->SourceExifFileDate() : theThumb->SourceFileDate();
        if (!TB_IsDateFromYear(MinExifYear, date))
            date = theThumb->SourceFileDate();
        if (!f.DateFormat.isEmpty())
            part = Platform::FormatDateTime(f.DateFormat, date, fLocale);
        if (!f.TimeFormat.isEmpty()) {
            part += QLatin1Char(' ') + Platform::FormatDateTime(f.TimeFormat, date, fLocale);
            // Zero milliseconds at the end of a time pattern are left out with their separator.
            const QString tail = Platform::CleanNamePart(f.Sep_Time) + QStringLiteral("000");
            if (EndsWithMilliseconds(f.TimeFormat) && part.endsWith(tail))
                part.chop(tail.size());
        }
        part = Platform::CleanNamePart(part);
    } else if (f.RenameOptions == rf_usenumeration) {
        part = QString::number(qint64(idx) + 1);
    }

    QString base;
    switch (f.RenameOptions) {
    case rf_donotrename:
    case rf_Custom: // no naming rule of its own: the file keeps its name
        base = Platform::CleanNamePart(srcBase);
        break;
    case rf_Subject_Date:
    case rf_usenumeration:
        base = fixed.isEmpty() ? part : fixed + sepMain + part;
        break;
    case rf_Date_Subject:
        base = fixed.isEmpty() ? part : part + sepMain + fixed;
        break;
    }

    QString ext = Platform::CleanNamePart(f.ChangeExt ? f.NewExt : srcExt);

    switch (f.CapitalizeOptions) {
    case fc_AsOriginal:
        break;
    case fc_CapitalizeAll:
        base = base.toUpper();
        ext = ext.toUpper();
        break;
    case fc_CapitalizeName:
        base = base.toUpper();
        break;
    case fc_CapitalizeExtension:
        ext = ext.toUpper();
        break;
    case fc_UncapitalizeAll:
        base = base.toLower();
        ext = ext.toLower();
        break;
    case fc_UncapitalizeName:
        base = base.toLower();
        break;
    case fc_UncapitalizeExtension:
        ext = ext.toLower();
        break;
    }

    const QString name = base + ext;
    if (!Platform::IsValidNameComponent(name)) {
        if (problem)
            *problem = NameProblem(name, QStringLiteral("The file name the file rule makes"));
        return QString();
    }
    const QString folder
        = tofolder.isEmpty() ? Platform::ExtractFilePath(source) : TB_IncludeBackslash(tofolder);
    QString result = folder + name;
    if (checkexistence)
        result = TB_UniqueFileName(result);
    return result;
}

void TThumbsBrowserShellProcessor::SH_OP_ReturnRenamedFolder_Node(
    TTB_Shell_Tree_Folder_Node& theFolderNode, bool bUseDefaultFormat, const QString& toPath,
    const TTB_Shell_FolderRenameFormat& RenameFormat, QString* nameProblem,
    QString* levelProblem) const
{
    const TTB_Shell_FolderRenameFormat& f
        = bUseDefaultFormat ? fDefaultFormat_FolderRename : RenameFormat;
    const QString fixed = Platform::CleanNamePart(f.FixedStr);
    const QString sepMain = Platform::CleanNamePart(f.Sep_Main);
    QString name;
    QStringList subs;
    QString levelTrouble;
    // The subject is a level of its own only when it is one valid name component.
    const bool fixedLevel = Platform::IsValidNameComponent(fixed);
    if (fixedLevel)
        subs << fixed;
    else if (!fixed.isEmpty())
        levelTrouble = NameProblem(fixed, QStringLiteral("The folder subject"));

    if (f.RenameOptions == rfd_Subject_Date || f.RenameOptions == rfd_Date_Subject) {
        const QString rawDate = FolderDateText(f, theFolderNode.node_info.Date_Used, fLocale);
        const QString dateText = Platform::CleanNamePart(rawDate);
        if (fixed.isEmpty())
            name = dateText;
        else if (f.RenameOptions == rfd_Subject_Date)
            name = fixed + sepMain + dateText;
        else
            name = dateText + sepMain + fixed;

        // The date text cut at each separator; pieces that cannot be a folder level are left out.
        QStringList pieces
            = f.Sep_Date.isEmpty() ? QStringList { rawDate } : rawDate.split(f.Sep_Date);
        QStringList levels;
        for (const QString& piece : pieces) {
            const QString clean = Platform::CleanNamePart(piece);
            if (Platform::IsValidNameComponent(clean))
                levels << clean;
            else if (!clean.isEmpty() && levelTrouble.isEmpty())
                levelTrouble = NameProblem(clean, QStringLiteral("A part of the folder date"));
        }
        if (f.RenameOptions == rfd_Subject_Date)
            subs << levels;
        else
            subs = levels + subs;
    } else if (f.RenameOptions == rfd_Subject) {
        name = fixed;
    }

    // A rule that names nothing (an empty subject alone) puts the files into toPath itself; a
    // name the rule makes but that cannot be a folder is told to a caller who asks.
    QString nameTrouble;
    if (!name.isEmpty() && !Platform::IsValidNameComponent(name))
        nameTrouble = NameProblem(name,
                                  f.RenameOptions == rfd_Subject
                                      ? QStringLiteral("The folder subject")
                                      : QStringLiteral("The folder name the folder rule makes"));
    if (nameProblem)
        *nameProblem = nameTrouble;
    if (levelProblem)
        *levelProblem = levelTrouble;
    if (!Platform::IsValidNameComponent(name))
        name.clear();
    if (!toPath.isEmpty())
        name = TB_IncludeBackslash(toPath) + name;
    theFolderNode.node_name = name;
    theFolderNode.node_name_SubStrings = subs;
}

QString TThumbsBrowserShellProcessor::SH_OP_ReturnRenamedFile_SampleString(
    bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& RenameFormat) const
{
    const TTB_Shell_FileRenameFormat f
        = bUseDefaultFormat ? fDefaultFormat_FileRename : ResolveSeparators(RenameFormat);
    if (f.RenameOptions == rf_donotrename)
        return QStringLiteral("ORIGINALNAME");
    QString part;
    if (f.RenameOptions == rf_Subject_Date || f.RenameOptions == rf_Date_Subject)
        part = f.DateFormat + QLatin1Char(' ') + f.TimeFormat;
    else if (f.RenameOptions == rf_usenumeration)
        part = QStringLiteral("SERIAL");
    const QString fixed = Platform::CleanNamePart(f.FixedStr);
    const QString sepMain = Platform::CleanNamePart(f.Sep_Main);
    if (fixed.isEmpty())
        return part;
    switch (f.RenameOptions) {
    case rf_Subject_Date:
    case rf_usenumeration:
        return fixed + sepMain + part;
    case rf_Date_Subject:
        return part + sepMain + fixed;
    default:
        return QString();
    }
}

QString TThumbsBrowserShellProcessor::SH_OP_ReturnRenamedFolder_SampleString(
    bool bUseDefaultFormat, const TTB_Shell_FolderRenameFormat& RenameFormat) const
{
    const TTB_Shell_FolderRenameFormat f
        = bUseDefaultFormat ? fDefaultFormat_FolderRename : ResolveSeparators(RenameFormat);
    const QString fixed = Platform::CleanNamePart(f.FixedStr);
    const QString sepMain = Platform::CleanNamePart(f.Sep_Main);
    switch (f.RenameOptions) {
    case rfd_Subject_Date:
        return fixed + sepMain + f.DateFormat;
    case rfd_Date_Subject:
        return f.DateFormat + sepMain + fixed;
    case rfd_Subject:
        return fixed;
    default:
        return QString();
    }
}

bool TThumbsBrowserShellProcessor::CompareDate(TDateTime dt1, TDateTime dt2,
                                               TTB_Shell_CompareDateMode datemode)
{
    int y1 = 0, m1 = 0, d1 = 0, y2 = 0, m2 = 0, d2 = 0;
    if (!Platform::DecodeDate(dt1, y1, m1, d1) || !Platform::DecodeDate(dt2, y2, m2, d2))
        return false;
    switch (datemode) {
    case cd_date:
        return y1 == y2 && m1 == m2 && d1 == d2;
    case cd_year:
        return y1 == y2;
    case cd_yearmonth:
        return y1 == y2 && m1 == m2;
    }
    return false;
}

bool TThumbsBrowserShellProcessor::SH_IsTargetInsideFolder(const QString& target,
                                                           const QString& destination)
{
    return Platform::IsInsideFolder(target, destination);
}
