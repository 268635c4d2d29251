#pragma once

// The parameters of the next import (pick mode, file and folder rename formats, subjects,
// author, folder indenting, minimum EXIF year, separator tag), their group of settings values,
// and named copies of them as presets; the preset machinery (also used by the filter presets)
// with the export of presets to INI files and their import.
//
// Preset files ("Corvella Ini Settings", *.cvi) hold one section per preset, named by the set's
// prefix and the preset's name ("CV ENGINE PRESETS -> Holidays"), with one entry per settings
// value of the preset; a sub-key of a preset (filter presets: "Filter File Formats") follows as
// a section named by the preset's section, " -> " and the sub-key's name.

#include "CV_UReg.h"
#include "IniFile.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The texts that become parts of file and folder names (subjects, authors, descriptions,
// separators): the nine characters \ / : * ? " < > | become "$", and NUL and the other control
// characters are removed. The result may be empty or a blank.
QString CV_CleanNameText(const QString& text);

class TCV_Engine_Params
{
public:
    TCV_Engine_Params();

    // Copies every parameter (an import takes such a snapshot when it starts).
    void Assign(const TCV_Engine_Params& other);

    const QString& Separator_Tag() const { return fSeparator_Tag; }
    void SetSeparator_Tag(const QString& value) { fSeparator_Tag = value; }
    TTB_Shell_PickMode Files_PickMode() const { return fFiles_PickMode; }
    void SetFiles_PickMode(TTB_Shell_PickMode value) { fFiles_PickMode = value; }
    // Stores the record (its separators cleaned) and rebuilds its FixedStr from the subject and
    // author.
    const TTB_Shell_FileRenameFormat& Files_RenameFormat() const { return fFiles_RenameFormat; }
    void SetFiles_RenameFormat(const TTB_Shell_FileRenameFormat& value);
    // Stores the record (its separators and FixedStr cleaned).
    const TTB_Shell_FolderRenameFormat& Folder_RenameFormat() const { return fFolder_RenameFormat; }
    void SetFolder_RenameFormat(const TTB_Shell_FolderRenameFormat& value);
    bool Folder_Indent() const { return fFolder_Indent; }
    void SetFolder_Indent(bool value) { fFolder_Indent = value; }
    int ExifMinYear() const { return fExifMinYear; }
    void SetExifMinYear(int value) { fExifMinYear = value; }
    // Cleaned (CV_CleanNameText); also becomes the folder format's FixedStr.
    const QString& Folder_Subject() const { return fFolder_Subject; }
    void SetFolder_Subject(const QString& value);
    // Cleaned; the file format's FixedStr is rebuilt.
    const QString& Files_Author() const { return fFiles_Author; }
    void SetFiles_Author(const QString& value);
    const QString& Files_Subject() const { return fFiles_Subject; }
    void SetFiles_Subject(const QString& value);
    int Folder_MaxIndentLevel() const { return fFolder_MaxIndentLevel; }
    void SetFolder_MaxIndentLevel(int value) { fFolder_MaxIndentLevel = value; }

    // The parameter values under `key` (relative to the program key), in their stored order.
    // Reading cleans every name text, keeps numbers and enumerations inside their ranges,
    // rebuilds both FixedStr and normalises the separator tag.
    void Reg_Read(const QString& key);
    void Reg_Write(const QString& key) const;

    // Replaces the stored Separator_Tag (one character; any other text replaces nothing) by "?"
    // in the folder DateFormat and the file DateFormat and TimeFormat, then sets Separator_Tag
    // to "?".
    void NormalizeSeparatorTag();
    // Sep_FileSubject + subject (when the subject is not empty), then Sep_FileAuthor + author
    // (when the author is not empty).
    QString GetFilesFixedStr() const;

    // Range of the values read (the settings frame's fields).
    static constexpr int MaxIndentLevelMin = 1;
    static constexpr int MaxIndentLevelMax = 1000;
    static constexpr int ExifMinYearMax = 9999;

private:
    QString fSeparator_Tag;
    TTB_Shell_PickMode fFiles_PickMode;
    TTB_Shell_FileRenameFormat fFiles_RenameFormat;
    TTB_Shell_FolderRenameFormat fFolder_RenameFormat;
    bool fFolder_Indent;
    int fExifMinYear;
    QString fFolder_Subject;
    QString fFiles_Author;
    QString fFiles_Subject;
    int fFolder_MaxIndentLevel;
};

// How a text entry of a preset file is taken.
enum TCV_IniValueKind : int { ivk_String, ivk_Integer, ivk_Boolean };
CV_ENUM_LAST(TCV_IniValueKind, ivk_Boolean);

class TCV_RegPresets
{
public:
    TCV_RegPresets(bool bBackCompatible, int MaxCount, const QString& thePresetSection,
                   const QString& thePresetKeyTag, const QStringList& thePresetSubKeys,
                   const QString& theIniPresetSection);
    virtual ~TCV_RegPresets();
    TCV_RegPresets(const TCV_RegPresets&) = delete;
    TCV_RegPresets& operator=(const TCV_RegPresets&) = delete;

    QStringList RegPresetSubkeys;
    QString RegPresetKeyTag;
    QString RegPresetSection;
    QString INIPresetSection;
    int MaxCount;
    bool BackCompatible;

    // Names compare ignoring the case of A-Z in every lookup.
    QString PresetGetKey(int idx) const;
    // "" when there is no preset of that name.
    QString PresetGetKey(const QString& thePresetName) const;
    bool PresetExists(int idx) const;
    bool PresetExists(int& foundIdx, const QString& thePresetName) const;
    bool PresetExists(const QString& thePresetName) const;
    void DeletePreset(int idx);
    void DeletePreset(const QString& thePresetName);
    // The names of the existing presets in index order (empty names left out).
    void FillPresets(QStringList& thePresets) const;
    int PresetsCount() const;
    // The smallest index whose key does not exist; -1 when every index is used.
    int FirstFreePresetKey() const;
    // Takes a free index, writes "Name" there and gives its key; false (and "") when full.
    bool NewPresetAcquireKey(QString& key, const QString& name);

    // A preset name must not be empty, hold " -> " (it would split its INI section), "]" or a
    // control character (they would break the section line).
    static bool PresetNameValid(const QString& thePresetName, QString& errMsg);

    void ExportPresetsToIni(Platform::IniFile& Theinifile) const;
    bool ExportPresetToIni(const QString& PresetName, Platform::IniFile& Theinifile) const;
    int ImportPresetsFromIni(const Platform::IniFile& Theinifile);
    bool ImportPresetFromIni(const QString& IniPresetName, const Platform::IniFile& Theinifile);

    // The part of a section name after the set's prefix, split at " -> " into the preset name
    // and the sub-key name ("" when there is none). A section without the prefix is split whole.
    void SplitIniSection(const QString& section, QString& presetName, QString& subKeyName) const;
    bool ExportIniSection(const QString& name, Platform::IniFile& Theinifile, bool bTopLevel) const;
    bool ImportIniSection(const QString& section, const Platform::IniFile& Theinifile,
                          bool bTopLevel);
    // Whether the import would take the section (its name, sub-key, entries; a bare section of
    // an older version must hold one of the set's own values), with its preset and sub-key names.
    bool IsPresetSection(const QString& section, const Platform::IniFile& Theinifile,
                         bool bTopLevel, QString* presetName = nullptr,
                         QString* subKeyName = nullptr) const;
    // The presets of this set that the file holds (0 for a file that is not a text file or not
    // a preset file of this set).
    int PresetSectionsCount(const Platform::IniFile& Theinifile) const;

    // An optionally signed whole number in the 32-bit range, leading blanks allowed, decimal or
    // hexadecimal after "$", "x" or "0x".
    static bool IsIntegerText(const QString& text, int* value = nullptr);
    // Integer for IsIntegerText, Boolean for "TRUE" or "FALSE" in any case, else String.
    static TCV_IniValueKind IniValueKind(const QString& text);

protected:
    // The kind of a value this set stores under its preset key (subKey "") or a sub-key of it;
    // nullopt for a value the set does not know, which an import then types by IniValueKind.
    virtual std::optional<TCV_IniValueKind> KnownValueKind(const QString& subKey,
                                                           const QString& valueName) const;
    // A text value as an import stores it (name texts are cleaned).
    virtual QString CleanImportedText(const QString& subKey, const QString& valueName,
                                      const QString& text) const;
    // False for a value an import never takes from a file (one the export does not write).
    virtual bool ImportsValue(const QString& subKey, const QString& valueName) const;
};

class TCV_RegPresets_Settings : public TCV_RegPresets
{
public:
    TCV_RegPresets_Settings();

protected:
    std::optional<TCV_IniValueKind> KnownValueKind(const QString& subKey,
                                                   const QString& valueName) const override;
    QString CleanImportedText(const QString& subKey, const QString& valueName,
                              const QString& text) const override;
};

class TCV_RegPresets_Filters : public TCV_RegPresets
{
public:
    TCV_RegPresets_Filters();

protected:
    std::optional<TCV_IniValueKind> KnownValueKind(const QString& subKey,
                                                   const QString& valueName) const override;
    bool ImportsValue(const QString& subKey, const QString& valueName) const override;
};

class TCV_Engine
{
public:
    TCV_Engine();
    ~TCV_Engine();
    TCV_Engine(const TCV_Engine&) = delete;
    TCV_Engine& operator=(const TCV_Engine&) = delete;

    TCV_RegPresets_Settings& RegPresets() const { return *fRegPresets; }
    TCV_Engine_Params& Params() const { return *fParams; }

    // The file-type sub-folder of a file: its extension without the dot, in upper case when the
    // folder format's TypeFolder_Capitalized is set.
    QString GetExtensionFolder(const QString& theFileName) const;

    void Reg_Read(const QString& RootKey);
    void Reg_Write(const QString& RootKey) const;
    // Read the parameters of a preset; false (nothing read) when there is none.
    bool Reg_ReadPreset(int idx);
    bool Reg_ReadPreset(const QString& name);
    // Stores the parameters as the named preset: asks before overwriting an existing one (any
    // case), and says so when the set is full. True when written.
    bool Reg_WritePreset(const QString& PresetName);

private:
    std::unique_ptr<TCV_RegPresets_Settings> fRegPresets;
    std::unique_ptr<TCV_Engine_Params> fParams;
};
