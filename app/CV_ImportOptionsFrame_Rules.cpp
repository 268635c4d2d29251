// The settings frame's tables and layout rule: what can be decided without a widget.

#include "CV_ImportOptionsFrame.h"

#include <iterator>

// The position of a row is the style's index, which CvFolderDateStyleIndexOf returns, so
// reordering rows changes what an index means. A pattern has a question mark where its label has a
// bar.
const TCv_FolderDateStyle CvFolderDateStyles[CvFolderDateStyleCount] = {
    { "yyyy", "YYYY" },
    { "yyyy | mm", "YYYY?MM" },
    { "yyyy | mmm", "YYYY?MMM" },
    { "yyyy | month", "YYYY?MMMM" },
    { "yyyy | mm | dd", "YYYY?MM?DD" },
    { "yyyy | mmm | dd", "YYYY?MMM?DD" },
    { "yyyy | month | dd", "YYYY?MMMM?DD" },
    { "yy", "YY" },
    { "yy | mm", "YY?MM" },
    { "yy | mmm", "YY?MMM" },
    { "yy | month", "YY?MMMM" },
    { "yy | mm | dd", "YY?MM?DD" },
    { "yy | mmm | dd", "YY?MMM?DD" },
    { "yy | month | dd", "YY?MMMM?DD" },
};

// Rows with hours but no date have an empty date pattern, so a row is identified only by its two
// patterns together.
const TCv_FileTimeStampStyle CvFileTimeStamps[CvFileTimeStampCount] = {
    { "yyyy | mm | dd | hh | mn | ss | ms ", "YYYY?MM?DD", "HH?NN?SS?ZZZ" },
    { "yyyy | mm | dd | hh | mn | ss", "YYYY?MM?DD", "HH?NN?SS" },
    { "yyyy | mm |dd | hh | mn", "YYYY?MM?DD", "HH?NN" },
    { "yy | mm | dd | hh | mn | ss | ms", "YY?MM?DD", "HH?NN?SS?ZZZ" },
    { "yy | mm | dd | hh | mn | ss", "YY?MM?DD", "HH?NN?SS" },
    { "yy | mm | dd | hh | mn", "YY?MM?DD", "HH?NN" },
    { "hh | mn | ss | ms", "", "HH?NN?SS?ZZZ" },
    { "hh | mn | ss", "", "HH?NN?SS" },
    { "hh | mn", "", "HH?NN" },
};

// The match is exact: "YY?MM" gives 8, while "yy?mm" or a pattern with a real separator in it
// gives -1.
int CvFolderDateStyleIndexOf(const QString& pattern)
{
    for (int i = 0; i < CvFolderDateStyleCount; ++i) {
        if (pattern == QLatin1String(CvFolderDateStyles[i].pattern))
            return i;
    }
    return -1;
}

// Both patterns have to match, because "HH?NN" alone occurs in three rows. With "YY?MM?DD" it
// gives 5, with an empty date pattern 8.
int CvFileTimeStampIndexOf(const QString& datePattern, const QString& timePattern)
{
    for (int i = 0; i < CvFileTimeStampCount; ++i) {
        if (datePattern == QLatin1String(CvFileTimeStamps[i].datePattern)
            && timePattern == QLatin1String(CvFileTimeStamps[i].timePattern))
            return i;
    }
    return -1;
}

namespace {

// The array order defines the indexes for both directions of the conversion below.
constexpr TTB_Shell_FolderRenameOptions kFolderNamings[]
    = { rfd_Date_Subject, rfd_Subject_Date, rfd_Subject };
constexpr TTB_Shell_FileRenameOptions kFileNamings[]
    = { rf_Date_Subject, rf_Subject_Date, rf_usenumeration, rf_donotrename };

} // namespace

// An index outside 0 to 2, such as the -1 of an empty selection, falls back to rfd_Date_Subject,
// the same result as index 0.
TTB_Shell_FolderRenameOptions CvFolderNamingOption(int index)
{
    return index >= 0 && index < int(std::size(kFolderNamings)) ? kFolderNamings[index]
                                                                : rfd_Date_Subject;
}

// An option that is not in the array gives -1. Passing that back through CvFolderNamingOption
// yields rfd_Date_Subject, so such an option does not survive the round trip.
int CvFolderNamingIndexOf(TTB_Shell_FolderRenameOptions option)
{
    for (int i = 0; i < int(std::size(kFolderNamings)); ++i) {
        if (kFolderNamings[i] == option)
            return i;
    }
    return -1;
}

TTB_Shell_FileRenameOptions CvFileNamingOption(int index)
{
    return index >= 0 && index < int(std::size(kFileNamings)) ? kFileNamings[index]
                                                              : rf_Date_Subject;
}

// rf_Custom is not among the four offered namings and therefore gives -1.
int CvFileNamingIndexOf(TTB_Shell_FileRenameOptions option)
{
    for (int i = 0; i < int(std::size(kFileNamings)); ++i) {
        if (kFileNamings[i] == option)
            return i;
    }
    return -1;
}

TCv_ImportOptionsLayout CvImportOptionsLayoutFor(TTB_Shell_FolderRenameOptions folderNaming,
                                                 TTB_Shell_FileRenameOptions fileNaming,
                                                 bool folderIndent, bool addTypeFolder)
{
    // Fields not assigned below keep the defaults of TCv_ImportOptionsLayout.
    TCv_ImportOptionsLayout l;
    // Folders: a name by the subject alone (or a rule this frame does not offer) has no date.
    l.folderDateRows = folderNaming == rfd_Subject_Date || folderNaming == rfd_Date_Subject;
    l.folderDateFirst = folderNaming == rfd_Date_Subject;
    // Indenting needs a date to work on: with rfd_Subject this stays false even if folderIndent is
    // true.
    l.maxIndent = l.folderDateRows && folderIndent;
    // Only rfd_Subject_Date turns the wording round; rfd_Subject gets the date-first text although
    // its date rows are off.
    l.folderSeparatorHint = folderNaming == rfd_Subject_Date
        ? QStringLiteral("Separator between the Subject and the Date")
        : QStringLiteral("Separator between the Date and the Subject");
    // Files.
    switch (fileNaming) {
    case rf_Subject_Date:
    case rf_Date_Subject:
        l.fileDescription = l.fileSeparator = l.fileTimeStamp = true;
        l.fileTimeStampFirst = fileNaming == rf_Date_Subject;
        break;
    // A serial number takes the place of the time stamp, so the description and separator stay but
    // the time stamp flags are left alone.
    case rf_usenumeration:
        l.fileDescription = l.fileSeparator = true;
        l.serialLabel = true;
        break;
    case rf_donotrename:
    case rf_Custom:
        break;
    }
    l.typeFolderCapitalizedEnabled = addTypeFolder;
    return l;
}
