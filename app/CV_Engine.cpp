/*
 * Holds the parameters that name imported files and folders, stores them under a registry key, and
 * manages named presets that can travel through INI files. TCV_Engine owns one parameter object
 * and one preset set: the set turns a name into a registry key, and the parameters read or write
 * themselves under that key. TCV_RegPresets does the key handling and the INI exchange for any
 * kind of preset, while its two subclasses supply the key names, the value types and the cleaning.
 * Name texts are cleaned the same way in the setters, in Reg_Read and on import, and the FixedStr
 * fields are derived values that must be rebuilt whenever their parts change.
 */
#include "CV_Engine.h"

#include "CV_Utils.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "Paths.h"
#include "Prompts.h"
#include "Registry.h"

#include <limits>

using Platform::AsciiEqualNoCase;
using Platform::ClampRead;
using Platform::EnumFromOrdinal;

namespace {

// Parts a preset name from a sub-key name in an INI section, which is why PresetNameValid refuses
// names that contain it. The blanks belong to it: "A->B" is an allowed name, "A -> B" is not.
const QString kArrow = QStringLiteral(" -> ");
// The value inside a preset's key that holds its name; the key itself carries only a number.
const QString kName = QStringLiteral("Name");

// The values of the parameters, in the order of Reg_Write ("Params_Exif_UseAvailable" twice).
struct ParamValue
{
    const char* name;
    // The type an imported text is written as, whatever the text looks like.
    TCV_IniValueKind kind;
    bool nameText; // a part of file or folder names: cleaned like the setters clean it
};
// Used only for INI import. A value that Reg_Write stores but this table lacks would have its type
// guessed from its text, so an author "2005" would be written as an integer. A bare section is
// also recognised as a settings preset by these names, so a new parameter belongs in Reg_Read,
// Reg_Write and here.
constexpr ParamValue kParamValues[] = {
    { "Params_Separator_General", ivk_String, false },
    { "Params_Files_Author", ivk_String, true },
    { "Params_Files_MinorSubject", ivk_String, true },
    { "Params_Files_PickMode", ivk_Integer, false },
    { "Params_Folders_DivideTree", ivk_Boolean, false },
    { "Params_Folders_MaxIndentLevel", ivk_Integer, false },
    { "Params_Folders_Subject", ivk_String, true },
    { "Params_Exif_MinimumYear", ivk_Integer, false },
    { "Params_Files_RenameOptions", ivk_Integer, false },
    { "Params_Files_CapitalizeOptions", ivk_Integer, false },
    { "Params_Exif_UseAvailable", ivk_Boolean, false },
    { "Params_Files_SepMain", ivk_String, true },
    { "Params_Files_SepDate", ivk_String, true },
    { "Params_Files_SepTime", ivk_String, true },
    { "Params_Files_SepSubject", ivk_String, true },
    { "Params_Files_SepAuthor", ivk_String, true },
    { "Params_Files_DateFormat", ivk_String, false },
    { "Params_Files_TimeFormat", ivk_String, false },
    { "Params_Folders_RenameOptions", ivk_Integer, false },
    { "Params_Folders_SepMain", ivk_String, true },
    { "Params_Folders_SepDate", ivk_String, true },
    { "Params_Folders_SepTime", ivk_String, true },
    { "Params_Folders_SepSubject", ivk_String, true },
    { "Params_Folders_DateFormat", ivk_String, false },
    { "Params_AddFileTypeFolder", ivk_Boolean, false },
};

// The values of a filter preset (the Float values are not exchanged through files).
constexpr ParamValue kFilterValues[] = {
    { "SearchCompareFilter_Type", ivk_Integer, false },
    { "SearchCompareFilter_Manual_EnableFormats", ivk_Boolean, false },
    { "SearchCompareFilter_Manual_EnableDates", ivk_Boolean, false },
    { "SearchCompareFilter_Manual_EnableSizes", ivk_Boolean, false },
    { "SearchCompareFilter_Manual_SizeFilter_EnableFileSizeMoreThan", ivk_Boolean, false },
    { "SearchCompareFilter_Manual_SizeFilter_EnableFileSizeLessThan", ivk_Boolean, false },
    { "SearchCompareFilter_Manual_FileSizeMoreThan", ivk_Integer, false },
    { "SearchCompareFilter_Manual_FileSizeLessThan", ivk_Integer, false },
    { "SearchCompareFilter_Manual_DateFilterType", ivk_Integer, false },
    { "SearchCompareFilter_Manual_DateMoreRecent_Type", ivk_Integer, false },
};
// Listed so that ImportsValue can refuse them. A name found in neither table would otherwise be
// imported with a guessed type: "1.5" as a string, "2" as an integer.
constexpr const char* kFilterFloatValues[] = {
    "SearchCompareFilter_Manual_DateMoreRecent_CustomHrs",
    "SearchCompareFilter_Manual_DateStart",
    "SearchCompareFilter_Manual_DateEnd",
};

// The array is taken by reference so that N follows the table. The pointer returned leads into a
// constant table and stays valid; null means the name is unknown.
template<size_t N> const ParamValue* FindValue(const ParamValue (&table)[N], const QString& name)
{
    for (const ParamValue& v : table) {
        if (AsciiEqualNoCase(QLatin1String(v.name), name))
            return &v;
    }
    return nullptr;
}

// A date or time pattern read from outside: it never carries "/" or control characters.
QString CleanPattern(const QString& text)
{
    // Patterns skip ReplaceInvalidFileChars, which name texts go through, since they may hold "?",
    // the separator placeholder that NormalizeSeparatorTag puts there.
    return Platform::CleanNamePart(text);
}

QString Key(const QString& key, const QString& sub)
{
    return key + QLatin1Char('\\') + sub;
}

} // namespace

// The one rule for texts that become part of a file or folder name. Setters, Reg_Read and INI
// import share it, so a text ends up the same whichever way it comes in.
QString CV_CleanNameText(const QString& text)
{
    return Platform::CleanNamePart(ReplaceInvalidFileChars(text));
}

// ---- TCV_Engine_Params --------------------------------------------------------------------------

TCV_Engine_Params::TCV_Engine_Params()
    : fSeparator_Tag(QStringLiteral("?"))
    , fFiles_PickMode(omPickSameExifDate)
    , fFolder_Indent(false)
    , fExifMinYear(1970)
    , fFolder_Subject(QStringLiteral("A Subject"))
    , fFolder_MaxIndentLevel(3)
{
}

void TCV_Engine_Params::Assign(const TCV_Engine_Params& other)
{
    if (&other != this)
        *this = other;
}

// Takes the whole format over and then cleans it in place. FixedStr comes last because it is built
// from the two separators cleaned just before; the FixedStr the caller passed is dropped.
void TCV_Engine_Params::SetFiles_RenameFormat(const TTB_Shell_FileRenameFormat& value)
{
    fFiles_RenameFormat = value;
    TTB_Shell_FileRenameFormat& f = fFiles_RenameFormat;
    f.NewExt = Platform::CleanNamePart(f.NewExt);
    f.Sep_Main = CV_CleanNameText(f.Sep_Main);
    f.Sep_Date = CV_CleanNameText(f.Sep_Date);
    f.Sep_Time = CV_CleanNameText(f.Sep_Time);
    f.Sep_FileSubject = CV_CleanNameText(f.Sep_FileSubject);
    f.Sep_FileAuthor = CV_CleanNameText(f.Sep_FileAuthor);
    f.FixedStr = GetFilesFixedStr();
}

void TCV_Engine_Params::SetFolder_RenameFormat(const TTB_Shell_FolderRenameFormat& value)
{
    fFolder_RenameFormat = value;
    TTB_Shell_FolderRenameFormat& f = fFolder_RenameFormat;
    f.FixedStr = CV_CleanNameText(f.FixedStr);
    f.Sep_Main = CV_CleanNameText(f.Sep_Main);
    f.Sep_Date = CV_CleanNameText(f.Sep_Date);
    f.Sep_Time = CV_CleanNameText(f.Sep_Time);
    f.Sep_Subject = CV_CleanNameText(f.Sep_Subject);
}

// The subject lives in two places, here and as FixedStr of the folder format, and both must change
// together.
void TCV_Engine_Params::SetFolder_Subject(const QString& value)
{
    fFolder_Subject = CV_CleanNameText(value);
    fFolder_RenameFormat.FixedStr = fFolder_Subject;
}

// The author is part of FixedStr, so that is rebuilt at once; SetFiles_Subject does the same for
// the subject.
void TCV_Engine_Params::SetFiles_Author(const QString& value)
{
    fFiles_Author = CV_CleanNameText(value);
    fFiles_RenameFormat.FixedStr = GetFilesFixedStr();
}

void TCV_Engine_Params::SetFiles_Subject(const QString& value)
{
    fFiles_Subject = CV_CleanNameText(value);
    fFiles_RenameFormat.FixedStr = GetFilesFixedStr();
}

// Each part brings its separator in front of it, and an empty part brings neither. With separators
// "_" and "-", subject "Trip" and author "Me" give "_Trip-Me"; without a subject the result is
// "-Me".
QString TCV_Engine_Params::GetFilesFixedStr() const
{
    QString result;
    if (!fFiles_Subject.isEmpty())
        result += fFiles_RenameFormat.Sep_FileSubject + fFiles_Subject;
    if (!fFiles_Author.isEmpty())
        result += fFiles_RenameFormat.Sep_FileAuthor + fFiles_Author;
    return result;
}

// Brings patterns written with another separator tag to "?". With the tag "#", "yyyy#mm#dd"
// becomes "yyyy?mm?dd". It works on the member formats, so it must run after they have been
// filled.
void TCV_Engine_Params::NormalizeSeparatorTag()
{
    // The tag is one character; any other stored text changes nothing.
    const QString tag = fSeparator_Tag;
    // The length test also keeps an empty tag out of replace(), where it would match at every
    // position and scatter "?" through the patterns.
    if (tag.size() == 1 && tag != QLatin1String("?")) {
        const QString q = QStringLiteral("?");
        fFolder_RenameFormat.DateFormat.replace(tag, q);
        fFiles_RenameFormat.DateFormat.replace(tag, q);
        fFiles_RenameFormat.TimeFormat.replace(tag, q);
    }
    fSeparator_Tag = QStringLiteral("?");
}

// Hands the current value to nearly every read as its default, so a key that holds only some of
// the values changes only those. The exception is the indent level, whose default is 3. What is
// read passes through cleaning, clamping or an enum check before it is used, as the stored text
// may come from an imported file.
void TCV_Engine_Params::Reg_Read(const QString& key)
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    // The formats are read into copies, which also supply the defaults, and are put back together
    // at the end.
    TTB_Shell_FileRenameFormat file = fFiles_RenameFormat;
    TTB_Shell_FolderRenameFormat folder = fFolder_RenameFormat;
    auto text = [&](const char* name, const QString& current) {
        return Reg_ReadString(key, QLatin1String(name), current);
    };
    auto name = [&](const char* value, const QString& current) {
        return CV_CleanNameText(text(value, current));
    };

    fSeparator_Tag = text("Params_Separator_General", fSeparator_Tag);
    fFiles_Author = name("Params_Files_Author", fFiles_Author);
    fFiles_Subject = name("Params_Files_MinorSubject", fFiles_Subject);
    // The current mode is passed twice: as the default for a missing value, and as the fallback
    // for a number that is no member of the enum.
    fFiles_PickMode = EnumFromOrdinal(
        Reg_ReadInteger(key, QStringLiteral("Params_Files_PickMode"), fFiles_PickMode),
        fFiles_PickMode);
    fFolder_Indent = Reg_ReadBool(key, QStringLiteral("Params_Folders_DivideTree"), fFolder_Indent);
    fFolder_MaxIndentLevel
        = ClampRead(Reg_ReadInteger(key, QStringLiteral("Params_Folders_MaxIndentLevel"), 3),
                    MaxIndentLevelMin, MaxIndentLevelMax);
    fFolder_Subject = name("Params_Folders_Subject", fFolder_Subject);
    fExifMinYear
        = ClampRead(Reg_ReadInteger(key, QStringLiteral("Params_Exif_MinimumYear"), fExifMinYear),
                    0, ExifMinYearMax);
    file.RenameOptions = EnumFromOrdinal(
        Reg_ReadInteger(key, QStringLiteral("Params_Files_RenameOptions"), file.RenameOptions),
        file.RenameOptions);
    file.CapitalizeOptions
        = EnumFromOrdinal(Reg_ReadInteger(key, QStringLiteral("Params_Files_CapitalizeOptions"),
                                          file.CapitalizeOptions),
                          file.CapitalizeOptions);
    file.UseExifDate
        = Reg_ReadBool(key, QStringLiteral("Params_Exif_UseAvailable"), file.UseExifDate);
    file.Sep_Main = name("Params_Files_SepMain", file.Sep_Main);
    file.Sep_Date = name("Params_Files_SepDate", file.Sep_Date);
    file.Sep_Time = name("Params_Files_SepTime", file.Sep_Time);
    file.Sep_FileSubject = name("Params_Files_SepSubject", file.Sep_FileSubject);
    file.Sep_FileAuthor = name("Params_Files_SepAuthor", file.Sep_FileAuthor);
    file.DateFormat = CleanPattern(text("Params_Files_DateFormat", file.DateFormat));
    file.TimeFormat = CleanPattern(text("Params_Files_TimeFormat", file.TimeFormat));
    folder.RenameOptions = EnumFromOrdinal(
        Reg_ReadInteger(key, QStringLiteral("Params_Folders_RenameOptions"), folder.RenameOptions),
        folder.RenameOptions);
    // The same stored value as for the files above: one setting serves both formats, so after a
    // read of a key that holds it the two agree.
    folder.UseExifDate
        = Reg_ReadBool(key, QStringLiteral("Params_Exif_UseAvailable"), folder.UseExifDate);
    folder.Sep_Main = name("Params_Folders_SepMain", folder.Sep_Main);
    folder.Sep_Date = name("Params_Folders_SepDate", folder.Sep_Date);
    folder.Sep_Time = name("Params_Folders_SepTime", folder.Sep_Time);
    folder.Sep_Subject = name("Params_Folders_SepSubject", folder.Sep_Subject);
    folder.DateFormat = CleanPattern(text("Params_Folders_DateFormat", folder.DateFormat));
    folder.AddFileTypeFolder
        = Reg_ReadBool(key, QStringLiteral("Params_AddFileTypeFolder"), folder.AddFileTypeFolder);

    // The order matters from here on. GetFilesFixedStr takes its separators from the member, so
    // the copies go back first; otherwise FixedStr would be built with the old separators.
    fFiles_RenameFormat = file;
    fFolder_RenameFormat = folder;
    fFiles_RenameFormat.FixedStr = GetFilesFixedStr();
    fFolder_RenameFormat.FixedStr = fFolder_Subject;
    // Comes last, as it needs both the tag and the patterns just read; it leaves the tag at "?" so
    // that a second call changes nothing.
    NormalizeSeparatorTag();
}

// Stores under the same names that Reg_Read looks for. FixedStr is not stored, because Reg_Read
// rebuilds it from the subject, the author and the separators.
void TCV_Engine_Params::Reg_Write(const QString& key) const
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    const TTB_Shell_FileRenameFormat& file = fFiles_RenameFormat;
    const TTB_Shell_FolderRenameFormat& folder = fFolder_RenameFormat;
    auto str = [&](const char* name, const QString& value) {
        Reg_WriteString(key, QLatin1String(name), value);
    };
    auto num
        = [&](const char* name, int value) { Reg_WriteInteger(key, QLatin1String(name), value); };
    auto flag
        = [&](const char* name, bool value) { Reg_WriteBool(key, QLatin1String(name), value); };
    str("Params_Separator_General", fSeparator_Tag);
    str("Params_Files_Author", fFiles_Author);
    str("Params_Files_MinorSubject", fFiles_Subject);
    num("Params_Files_PickMode", fFiles_PickMode);
    flag("Params_Folders_DivideTree", fFolder_Indent);
    num("Params_Folders_MaxIndentLevel", fFolder_MaxIndentLevel);
    str("Params_Folders_Subject", fFolder_Subject);
    num("Params_Exif_MinimumYear", fExifMinYear);
    num("Params_Files_RenameOptions", file.RenameOptions);
    num("Params_Files_CapitalizeOptions", file.CapitalizeOptions);
    flag("Params_Exif_UseAvailable", file.UseExifDate);
    str("Params_Files_SepMain", file.Sep_Main);
    str("Params_Files_SepDate", file.Sep_Date);
    str("Params_Files_SepTime", file.Sep_Time);
    str("Params_Files_SepSubject", file.Sep_FileSubject);
    str("Params_Files_SepAuthor", file.Sep_FileAuthor);
    str("Params_Files_DateFormat", file.DateFormat);
    str("Params_Files_TimeFormat", file.TimeFormat);
    num("Params_Folders_RenameOptions", folder.RenameOptions);
    // Written a second time under this name, so the folder format's flag is the one that stays in
    // the key.
    flag("Params_Exif_UseAvailable", folder.UseExifDate);
    str("Params_Folders_SepMain", folder.Sep_Main);
    str("Params_Folders_SepDate", folder.Sep_Date);
    str("Params_Folders_SepTime", folder.Sep_Time);
    str("Params_Folders_SepSubject", folder.Sep_Subject);
    str("Params_Folders_DateFormat", folder.DateFormat);
    flag("Params_AddFileTypeFolder", folder.AddFileTypeFolder);
}

// ---- TCV_RegPresets -----------------------------------------------------------------------------

TCV_RegPresets::TCV_RegPresets(bool bBackCompatible, int MaxCount, const QString& thePresetSection,
                               const QString& thePresetKeyTag, const QStringList& thePresetSubKeys,
                               const QString& theIniPresetSection)
    : RegPresetSubkeys(thePresetSubKeys)
    , RegPresetKeyTag(thePresetKeyTag)
    , RegPresetSection(thePresetSection)
    , INIPresetSection(theIniPresetSection)
    , MaxCount(MaxCount)
    , BackCompatible(bBackCompatible)
{
}

TCV_RegPresets::~TCV_RegPresets() = default;

// Indexes count from 0, key names from 1: index 0 of the settings set is "Engine
// Presets\EngPreset1", and index 49 is the last of its 50. An index out of range gives an empty
// string, which the callers take as "no key".
QString TCV_RegPresets::PresetGetKey(int idx) const
{
    if (idx < 0 || idx >= MaxCount)
        return QString();
    return Key(RegPresetSection, RegPresetKeyTag + QString::number(idx + 1));
}

// An empty result means there is no such preset. It has to be tested before use, since a value
// name added to an empty key would no longer point into a preset.
QString TCV_RegPresets::PresetGetKey(const QString& thePresetName) const
{
    int idx = -1;
    return PresetExists(idx, thePresetName) ? PresetGetKey(idx) : QString();
}

bool TCV_RegPresets::PresetExists(int idx) const
{
    const QString key = PresetGetKey(idx);
    return !key.isEmpty() && Reg_KeyExists(key);
}

// Looks at each slot up to MaxCount rather than stopping at the first gap, because deleting leaves
// gaps. Names are compared without regard to ASCII case, so "trip" finds "Trip"; if two slots
// match, the lower one wins. foundIdx is -1 when nothing is found.
bool TCV_RegPresets::PresetExists(int& foundIdx, const QString& thePresetName) const
{
    foundIdx = -1;
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    for (int i = 0; i < MaxCount; ++i) {
        if (!PresetExists(i))
            continue;
        if (AsciiEqualNoCase(Reg_ReadString(PresetGetKey(i), kName, QString()), thePresetName)) {
            foundIdx = i;
            return true;
        }
    }
    return false;
}

bool TCV_RegPresets::PresetExists(const QString& thePresetName) const
{
    int idx = -1;
    return PresetExists(idx, thePresetName);
}

// The slots behind the deleted one keep their numbers, and FirstFreePresetKey hands the gap out
// again.
void TCV_RegPresets::DeletePreset(int idx)
{
    if (PresetExists(idx))
        Reg_DeleteKey(PresetGetKey(idx));
}

void TCV_RegPresets::DeletePreset(const QString& thePresetName)
{
    int idx = -1;
    if (PresetExists(idx, thePresetName))
        DeletePreset(idx);
}

// Lists names in slot order. A key without a name is left out here but still occupies its slot, so
// the list can be shorter than PresetsCount.
void TCV_RegPresets::FillPresets(QStringList& thePresets) const
{
    thePresets.clear();
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    for (int i = 0; i < MaxCount; ++i) {
        if (!PresetExists(i))
            continue;
        const QString name = Reg_ReadString(PresetGetKey(i), kName, QString());
        if (!name.isEmpty())
            thePresets << name;
    }
}

int TCV_RegPresets::PresetsCount() const
{
    int count = 0;
    for (int i = 0; i < MaxCount; ++i) {
        if (PresetExists(i))
            ++count;
    }
    return count;
}

// Gives the lowest gap: with slots 0, 1 and 3 taken it returns 2. When all are taken it returns
// -1.
int TCV_RegPresets::FirstFreePresetKey() const
{
    for (int i = 0; i < MaxCount; ++i) {
        if (!PresetExists(i))
            return i;
    }
    return -1;
}

// Writing the name creates the key, so the slot counts as taken before the caller stores any other
// value. It does not look whether the name is already in use: both callers search for it first and
// come here only when it is not found.
bool TCV_RegPresets::NewPresetAcquireKey(QString& key, const QString& name)
{
    key.clear();
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    if (PresetsCount() >= MaxCount)
        return false;
    const int idx = FirstFreePresetKey();
    if (idx < 0)
        return false;
    key = PresetGetKey(idx);
    Reg_WriteString(key, kName, name);
    return true;
}

// Refuses names that would not survive as an INI section. The arrow would be read as the start of
// a sub-key, so "Trip -> Day" would come back as preset "Trip"; "]" ends a section header, and
// control characters include line breaks. The first rule broken supplies the message, and errMsg
// is empty for a valid name.
bool TCV_RegPresets::PresetNameValid(const QString& thePresetName, QString& errMsg)
{
    errMsg.clear();
    const QString prefix
        = QStringLiteral("Invalid Preset Name: name cannot contain the following text: ");
    if (thePresetName.contains(kArrow)) {
        errMsg = prefix + kArrow;
        return false;
    }
    if (thePresetName.trimmed().isEmpty()) {
        errMsg = QStringLiteral("Invalid Preset Name: name cannot be empty");
        return false;
    }
    if (thePresetName.contains(QLatin1Char(']'))) {
        errMsg = prefix + QLatin1Char(']');
        return false;
    }
    for (QChar c : thePresetName) {
        if (Platform::IsNameControlChar(c)) {
            errMsg = QStringLiteral("Invalid Preset Name: name cannot contain control characters");
            return false;
        }
    }
    return true;
}

void TCV_RegPresets::SplitIniSection(const QString& section, QString& presetName,
                                     QString& subKeyName) const
{
    QString rest = section;
    // The set's prefix is cut off before the search, as it ends in an arrow of its own. "CV FILTER
    // PRESETS -> Large -> Filter File Formats" leaves "Large -> Filter File Formats", which splits
    // into "Large" and "Filter File Formats".
    if (section.size() > INIPresetSection.size() && section.startsWith(INIPresetSection))
        rest = section.mid(INIPresetSection.size());
    const qsizetype arrow = rest.indexOf(kArrow);
    if (arrow < 0) {
        presetName = rest;
        subKeyName.clear();
    } else {
        presetName = rest.left(arrow);
        subKeyName = rest.mid(arrow + kArrow.size());
    }
}

void TCV_RegPresets::ExportPresetsToIni(Platform::IniFile& Theinifile) const
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    QStringList names;
    FillPresets(names);
    for (const QString& name : names)
        ExportPresetToIni(name, Theinifile);
}

bool TCV_RegPresets::ExportPresetToIni(const QString& PresetName,
                                       Platform::IniFile& Theinifile) const
{
    return ExportIniSection(PresetName, Theinifile, true);
}

// Writes one registry key as one section, then calls itself once for each sub-key the preset has.
// The name is either a preset's or, on the inner call, preset, arrow and sub-key; bTopLevel is
// false there, which ends the recursion after one step.
bool TCV_RegPresets::ExportIniSection(const QString& name, Platform::IniFile& Theinifile,
                                      bool bTopLevel) const
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    const QString section = INIPresetSection + name;
    // Tested before anything is written, so a name that cannot stand in a section header leaves
    // the file as it was.
    if (!Platform::IniFile::IsWritableSectionName(section))
        return false;
    QString presetName;
    QString subKey;
    SplitIniSection(section, presetName, subKey);
    const QString presetKey = PresetGetKey(presetName);
    if (presetKey.isEmpty())
        return false;
    const QString key = subKey.isEmpty() ? presetKey : Key(presetKey, subKey);
    if (!Reg_KeyExists(key))
        return false;
    QStringList valueNames;
    Reg_GetValueNames(key, valueNames);
    for (const QString& valueName : valueNames) {
        // Only texts and integers are written; values of other types are passed over. The preset's
        // "Name" goes out as a text too, but import ignores it and takes the name from the
        // section.
        switch (Reg_GetDataType(key, valueName)) {
        case rdString:
        case rdExpandString:
            Theinifile.WriteString(section, valueName, Reg_ReadString(key, valueName, QString()));
            break;
        case rdInteger:
            Theinifile.WriteInteger(section, valueName, Reg_ReadInteger(key, valueName, 0));
            break;
        default:
            break;
        }
    }
    if (bTopLevel) {
        for (const QString& sub : RegPresetSubkeys) {
            if (Reg_KeyExists(Key(presetKey, sub)))
                ExportIniSection(presetName + kArrow + sub, Theinifile, false);
        }
    }
    return true;
}

int TCV_RegPresets::ImportPresetsFromIni(const Platform::IniFile& Theinifile)
{
    if (!Theinifile.IsText())
        return 0; // a binary file holds no presets, whatever its bytes look like
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    int count = 0;
    // Sections of sub-keys turn up in this list as well. They are refused here and read along with
    // their preset, so the count is one for each preset, including those that overwrite an
    // existing one.
    for (const QString& section : Theinifile.Sections()) {
        if (ImportPresetFromIni(section, Theinifile))
            ++count;
    }
    return count;
}

bool TCV_RegPresets::ImportPresetFromIni(const QString& IniPresetName,
                                         const Platform::IniFile& Theinifile)
{
    return ImportIniSection(IniPresetName, Theinifile, true);
}

// Decides, without writing to the registry, whether a section belongs to this set, so that
// counting and importing judge by the same rules. The two outputs are set only on success, and
// either may be null.
bool TCV_RegPresets::IsPresetSection(const QString& section, const Platform::IniFile& Theinifile,
                                     bool bTopLevel, QString* presetNameOut,
                                     QString* subKeyOut) const
{
    QString presetName;
    QString subKey;
    bool bare = false;
    if (section.size() > INIPresetSection.size() && section.startsWith(INIPresetSection)) {
        SplitIniSection(section, presetName, subKey);
        if (bTopLevel && !subKey.isEmpty())
            return false; // imported with its preset
    } else {
        // An arrow without this set's prefix marks a section of another set: the settings set
        // passes over "CV FILTER PRESETS -> Large" here. Bare names are accepted only by a set
        // made with BackCompatible.
        if (section.contains(kArrow) || !BackCompatible)
            return false;
        presetName = section; // a file of an older version: bare preset names
        bare = true;
    }
    if (!subKey.isEmpty()) {
        // Only sub-keys the set itself lists are taken, so a file cannot add keys that the set
        // does not know.
        const bool known
            = std::any_of(RegPresetSubkeys.begin(), RegPresetSubkeys.end(),
                          [&](const QString& s) { return AsciiEqualNoCase(s, subKey); });
        if (!known)
            return false;
    }
    const std::vector<std::pair<QString, QString>> entries = Theinifile.KeyValues(section);
    // A section without entries is not a preset; otherwise a mere header would use up a slot.
    if (entries.empty())
        return false;
    QString errMsg;
    if (!PresetNameValid(presetName, errMsg))
        return false;
    // A bare section is a preset of an older version only when it holds one of the set's own
    // values; any other text that happens to read as INI sections is not a preset.
    if (bare && std::none_of(entries.begin(), entries.end(), [&](const auto& entry) {
            return KnownValueKind(QString(), entry.first).has_value();
        }))
        return false;
    if (presetNameOut)
        *presetNameOut = presetName;
    if (subKeyOut)
        *subKeyOut = subKey;
    return true;
}

// Counts what would be recognised, not what would be stored: once the free slots run out,
// ImportPresetsFromIni returns a smaller number for the same file.
int TCV_RegPresets::PresetSectionsCount(const Platform::IniFile& Theinifile) const
{
    if (!Theinifile.IsText())
        return 0;
    int count = 0;
    for (const QString& section : Theinifile.Sections()) {
        if (IsPresetSection(section, Theinifile, true))
            ++count;
    }
    return count;
}

// Merges a section into the registry: a preset of that name is reused and its values are
// overwritten one by one, and values the file does not mention stay. A new name needs a free slot,
// and without one nothing is written.
bool TCV_RegPresets::ImportIniSection(const QString& section, const Platform::IniFile& Theinifile,
                                      bool bTopLevel)
{
    QString presetName;
    QString subKey;
    if (!IsPresetSection(section, Theinifile, bTopLevel, &presetName, &subKey))
        return false;
    const std::vector<std::pair<QString, QString>> entries = Theinifile.KeyValues(section);

    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    QString presetKey = PresetGetKey(presetName);
    if (presetKey.isEmpty()) {
        // Only the preset's own section may create a key. A sub-section relies on the outer call
        // having made the preset, and fails if its name is not found.
        if (!subKey.isEmpty() || !NewPresetAcquireKey(presetKey, presetName))
            return false;
    }
    const QString target = subKey.isEmpty() ? presetKey : Key(presetKey, subKey);
    for (const auto& [entry, text] : entries) {
        // The name comes from the section: an entry cannot give the preset another one.
        if (subKey.isEmpty() && AsciiEqualNoCase(entry, kName))
            continue;
        if (!ImportsValue(subKey, entry))
            continue;
        const std::optional<TCV_IniValueKind> known = KnownValueKind(subKey, entry);
        // A known type goes before the look of the text, so a separator or author that happens to
        // be a number remains a string. Only names the set does not know are judged by their text.
        const TCV_IniValueKind kind = known ? *known : IniValueKind(text);
        int number = 0;
        switch (kind) {
        case ivk_String:
            Reg_WriteString(target, entry, CleanImportedText(subKey, entry, text));
            break;
        case ivk_Integer:
            // A text that is no number is skipped rather than stored as 0, and the value already
            // in the key, if there is one, stays.
            if (IsIntegerText(text, &number))
                Reg_WriteInteger(target, entry, number);
            break;
        case ivk_Boolean:
            // Numbers count as well: "-1" becomes true, "0" false. Anything that is neither a
            // number nor TRUE or FALSE is skipped.
            if (IsIntegerText(text, &number))
                Reg_WriteBool(target, entry, number != 0);
            else if (AsciiEqualNoCase(text.trimmed(), QLatin1String("TRUE")))
                Reg_WriteBool(target, entry, true);
            else if (AsciiEqualNoCase(text.trimmed(), QLatin1String("FALSE")))
                Reg_WriteBool(target, entry, false);
            break;
        }
    }
    // Runs after the preset's key exists, because the inner call finds it by name. A sub-section
    // that fails does not change the result for the preset.
    if (bTopLevel) {
        for (const QString& sub : RegPresetSubkeys) {
            const QString subSection = section + kArrow + sub;
            if (Theinifile.SectionExists(subSection))
                ImportIniSection(subSection, Theinifile, false);
        }
    }
    return true;
}

// Accepts leading blanks, one sign, and "$", "0x" or "x" for hexadecimal, then digits to the very
// end; "12 " is refused for its last blank. " -$1F" skips the blank, notes the minus, switches to
// base 16 and gets 1 * 16 + 15 = 31, so the value is -31. On failure value is left untouched, and
// it may be null when only the test is wanted.
bool TCV_RegPresets::IsIntegerText(const QString& text, int* value)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == QLatin1Char('0')
               && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    } else if (i < text.size() && (text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    }
    // Nothing left after sign and prefix means there is no number, as in "", "-" or "0x".
    if (i >= text.size())
        return false;
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        int digit = -1;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = c.unicode() - '0';
        else if (base == 16 && c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            digit = c.unicode() - 'a' + 10;
        else if (base == 16 && c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            digit = c.unicode() - 'A' + 10;
        if (digit < 0)
            return false;
        magnitude = magnitude * base + digit;
        // Checked at each digit, so a long row of digits cannot overflow the 64-bit sum. The limit
        // is one above the largest int, 2147483648, because with a minus sign that is still a
        // valid int.
        if (magnitude > qint64(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    const qint64 result = negative ? -magnitude : magnitude;
    // Sorts out the one case the loop lets through: 2147483648 without a minus sign. "$FFFFFFFF"
    // has already failed above and does not wrap to -1.
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
        return false;
    if (value)
        *value = int(result);
    return true;
}

// The integer test comes first, so "1" is an integer and not a Boolean. It also takes short texts
// such as "x10", which reads as hexadecimal 16; values that must stay text therefore need an entry
// in KnownValueKind.
TCV_IniValueKind TCV_RegPresets::IniValueKind(const QString& text)
{
    if (IsIntegerText(text))
        return ivk_Integer;
    if (AsciiEqualNoCase(text, QLatin1String("TRUE"))
        || AsciiEqualNoCase(text, QLatin1String("FALSE")))
        return ivk_Boolean;
    return ivk_String;
}

// By default a set knows none of its values: types are then guessed from the text, and no bare
// section passes as a preset. This and the next two methods are what a subclass overrides to shape
// the import.
std::optional<TCV_IniValueKind> TCV_RegPresets::KnownValueKind(const QString&, const QString&) const
{
    return std::nullopt;
}

QString TCV_RegPresets::CleanImportedText(const QString&, const QString&, const QString& text) const
{
    return text;
}

bool TCV_RegPresets::ImportsValue(const QString&, const QString&) const
{
    return true;
}

TCV_RegPresets_Settings::TCV_RegPresets_Settings()
    : TCV_RegPresets(true, 50, QStringLiteral("Engine Presets"), QStringLiteral("EngPreset"), {},
                     QStringLiteral("CV ENGINE PRESETS -> "))
{
}

std::optional<TCV_IniValueKind>
TCV_RegPresets_Settings::KnownValueKind(const QString& subKey, const QString& valueName) const
{
    // The parameters lie directly in the preset's key, so the table does not apply to names under
    // a sub-key.
    if (subKey.isEmpty()) {
        if (const ParamValue* v = FindValue(kParamValues, valueName))
            return v->kind;
    }
    return std::nullopt;
}

QString TCV_RegPresets_Settings::CleanImportedText(const QString& subKey, const QString& valueName,
                                                   const QString& text) const
{
    if (subKey.isEmpty()) {
        if (const ParamValue* v = FindValue(kParamValues, valueName)) {
            // Name parts are cleaned as the setters clean them, and patterns by their own rule.
            // Params_Separator_General goes through as it stands, since NormalizeSeparatorTag
            // ignores a tag that is not a single character.
            if (v->nameText)
                return CV_CleanNameText(text);
            if (v->kind == ivk_String && valueName.endsWith(QLatin1String("Format")))
                return CleanPattern(text);
        }
    }
    return text;
}

TCV_RegPresets_Filters::TCV_RegPresets_Filters()
    : TCV_RegPresets(false, 30, QStringLiteral("Filter Presets"), QStringLiteral("FilterPreset"),
                     { QStringLiteral("Filter File Formats") },
                     QStringLiteral("CV FILTER PRESETS -> "))
{
}

std::optional<TCV_IniValueKind>
TCV_RegPresets_Filters::KnownValueKind(const QString& subKey, const QString& valueName) const
{
    // Fixed as text, so that an extension made of digits such as "001" is not stored as the
    // integer 1.
    if (!subKey.isEmpty())
        return ivk_String; // the filter's extensions
    if (const ParamValue* v = FindValue(kFilterValues, valueName))
        return v->kind;
    return std::nullopt;
}

// The refused names apply to the preset's own key only; under the sub-key every entry is taken.
bool TCV_RegPresets_Filters::ImportsValue(const QString& subKey, const QString& valueName) const
{
    if (!subKey.isEmpty())
        return true;
    for (const char* name : kFilterFloatValues) {
        if (AsciiEqualNoCase(QLatin1String(name), valueName))
            return false;
    }
    return true;
}

// ---- TCV_Engine ---------------------------------------------------------------------------------

TCV_Engine::TCV_Engine()
    : fRegPresets(std::make_unique<TCV_RegPresets_Settings>())
    , fParams(std::make_unique<TCV_Engine_Params>())
{
}

TCV_Engine::~TCV_Engine() = default;

QString TCV_Engine::GetExtensionFolder(const QString& theFileName) const
{
    // Named as the import names the type folder it copies into.
    return Platform::CleanNamePart(
        TB_GetFileExtNoDot(theFileName, fParams->Folder_RenameFormat().TypeFolder_Capitalized));
}

void TCV_Engine::Reg_Read(const QString& RootKey)
{
    fParams->Reg_Read(RootKey);
}

void TCV_Engine::Reg_Write(const QString& RootKey) const
{
    fParams->Reg_Write(RootKey);
}

// False means the slot is empty or out of range, and the parameters are then unchanged.
bool TCV_Engine::Reg_ReadPreset(int idx)
{
    if (!fRegPresets->PresetExists(idx))
        return false;
    fParams->Reg_Read(fRegPresets->PresetGetKey(idx));
    return true;
}

bool TCV_Engine::Reg_ReadPreset(const QString& name)
{
    // A name that is not there reads nothing (never the values under the program key itself).
    const QString key = fRegPresets->PresetGetKey(name);
    if (key.isEmpty())
        return false;
    fParams->Reg_Read(key);
    return true;
}

// Saves the current parameters under a name, overwriting after a question or taking a free slot.
// It returns false for an invalid name, a declined question or a full set. For an invalid name it
// shows nothing; the reason can be had from PresetNameValid.
bool TCV_Engine::Reg_WritePreset(const QString& PresetName)
{
    QString errMsg;
    if (!TCV_RegPresets::PresetNameValid(PresetName, errMsg))
        return false;
    int idx = -1;
    if (fRegPresets->PresetExists(idx, PresetName)) {
        // No lock on the settings is held while the question is open.
        const Platform::PromptButton answer = Platform::CurrentPrompts().Ask(
            QStringLiteral("Confirm"),
            QStringLiteral("Preset Name already Exists, do you want to overwrite?"),
            Platform::PromptIcon::Question, Platform::PromptButtonSet::OkCancel);
        if (answer != Platform::PromptButton::Ok)
            return false;
        // Only the parameters are rewritten, not "Name", so saving as "trip" over "Trip" keeps the
        // old spelling.
        fParams->Reg_Write(fRegPresets->PresetGetKey(idx));
        return true;
    }
    QString key;
    if (!fRegPresets->NewPresetAcquireKey(key, PresetName)) {
        Platform::CurrentPrompts().Message(
            QString(),
            QStringLiteral(
                "Too many presets. Please delete some of them to make space for newer ones"));
        return false;
    }
    // The key already exists and bears its name, so only the parameters are left to add.
    fParams->Reg_Write(key);
    return true;
}
