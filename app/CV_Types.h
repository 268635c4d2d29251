#pragma once

// Value types of the application's settings beyond the import parameters: the thumb filter, the
// user's custom file formats, the saved bounds of a window and its docked frame, and the file list
// of the undo record. Each persistent type reads and writes itself under a key of the program's
// settings (CV_UReg).

#include "DateTime.h"
#include "Numeric.h"
#include "Shell.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// Kind of source of the main window.
enum TCV_BrowseMode : int { bmPC, bmWIA, bmWPD };
CV_ENUM_LAST(TCV_BrowseMode, bmWPD);

enum TCV_ImportMode : int { imMOVE, imCOPY };
CV_ENUM_LAST(TCV_ImportMode, imCOPY);

// A side frame docked in a panel of the main window or shown in a window of its own.
enum TCV_FrameContainer : int { fc_Panel, fc_Form };
CV_ENUM_LAST(TCV_FrameContainer, fc_Form);

// Where a docked frame sits, as the window framework aligns controls (stored as its ordinal).
enum TCV_Align : int { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
CV_ENUM_LAST(TCV_Align, alCustom);

// ---- File formats -------------------------------------------------------------------------------

// The extension with its leading asterisks, then its leading dots removed and one dot put in
// front: "*.PDF", ".PDF" and "PDF" all give ".PDF" (the case stays).
QString CV_NormalizeFormatExtension(const QString& extension);
// True when the normalised extension has at least one character after its dot and only letters,
// digits, "_", "+" and "-" (so that it can stand in a file mask and as a file-type folder name).
bool CV_IsValidFormatExtension(const QString& extension);

class TCV_FileFormat
{
public:
    // Stores the extension normalised (CV_NormalizeFormatExtension).
    TCV_FileFormat(const QString& theExtension, const QString& theName, bool bSelected);

    QString Name;
    QString Extension; // set later: stored as given
    bool Selected = true;

    // One format of the full layout: "Format Name", "Format Extension", "Selected" (default true).
    void Reg_Read(const QString& RootKey);
    void Reg_Write(const QString& RootKey) const;
};

class TCV_FileFormats
{
public:
    TCV_FileFormats() = default;
    TCV_FileFormats(const TCV_FileFormats&) = delete;
    TCV_FileFormats& operator=(const TCV_FileFormats&) = delete;

    // Copies every format of `other`.
    void Assign(const TCV_FileFormats& other);

    // Appends a new format with the extension normalised; false and nothing added when the
    // extension is not valid or a format with that extension (normalised, compared ignoring the
    // case of A-Z) is in the list already.
    bool Add(const QString& theExtension, const QString& theName, bool bSelected);
    void Delete(int Idx);
    void Clear() { m_list.clear(); }
    int Count() const { return int(m_list.size()); }
    const std::vector<std::unique_ptr<TCV_FileFormat>>& GetList() const { return m_list; }
    // nullptr for an index outside the list.
    TCV_FileFormat* GetFormat(int Idx) const;
    void SetFormat(int Idx, const QString& theExtension, const QString& theName);

    // The first format whose extension equals theExtension as passed (ignoring the case of A-Z)
    // and, when bCompareName, whose name equals theName the same way.
    bool FormatExists(int& FoundIdx, const QString& theExtension, const QString& theName,
                      bool bCompareName) const;
    bool FormatExists(const QString& theExtension, const QString& theName, bool bCompareName) const;

    // "*" + extension + ";" for every selected format, in list order.
    QString GetFilter() const;

    // Simple mode: one String value per format (name -> extension). Full mode: one sub-key
    // "File Format<i>" per format.
    void Reg_Read(const QString& RootKey, bool bSimpleMode);
    void Reg_Write(const QString& RootKey, bool bSimpleMode) const;

private:
    std::vector<std::unique_ptr<TCV_FileFormat>> m_list;
};

// ---- Thumb filter -------------------------------------------------------------------------------

enum TCV_SearchCompareFilter_Type : int {
    scFilter_None,
    scFilter_Std,
    scFilter_Custom,
    scFilter_Raw,
    sc_FilterPic_NonRaw,
    sc_Filter_Movie,
    sc_FilterCustom
};
CV_ENUM_LAST(TCV_SearchCompareFilter_Type, sc_FilterCustom);

enum TCV_SearchCompareDateFilter_Type : int { df_Fixed, df_MoreRecent };
CV_ENUM_LAST(TCV_SearchCompareDateFilter_Type, df_MoreRecent);

enum TCV_SearchCompareDate_MoreRecent_Type : int {
    mr_year,
    mr_sixmonths,
    mr_threemonths,
    mr_twomonths,
    mr_onemonth,
    mr_threeweeks,
    mr_twoweeks,
    mr_oneweek,
    mr_threedays,
    mr_oneday,
    mr_Custom,
    mr_SinceLastImport
};
CV_ENUM_LAST(TCV_SearchCompareDate_MoreRecent_Type, mr_SinceLastImport);

// Ranges of the filter's numbers (the advanced filter window's fields).
inline constexpr int CV_FilterSizeMaxKB = 100000000;
inline constexpr double CV_FilterCustomHrsMax = 100.0;

// One thumb as the filter sees it. The caller fills the kind tests from the extension tables and
// from the browser's custom formats.
struct TCV_SearchCompareItem
{
    QString Ext; // with its dot
    qint64 Size = 0; // bytes
    TDateTime FileDate = 0;
    bool SameSourceKind = true; // the thumb's source kind fits the current browse mode
    bool IsCustomFormat = false;
    bool IsRaw = false;
    bool IsMovie = false;
};

// The date `now` moved by a whole number of calendar months (negative: back), the day clamped to
// the target month's length and the time of day kept.
TDateTime CV_IncMonth(TDateTime now, int months);

class TCV_SearchCompareFilter
{
public:
    TCV_SearchCompareFilter(); // dates: the moment of creation
    TCV_SearchCompareFilter(const TCV_SearchCompareFilter&) = delete;
    TCV_SearchCompareFilter& operator=(const TCV_SearchCompareFilter&) = delete;

    void Assign(const TCV_SearchCompareFilter& other); // every field but OnNotifyChanged

    TCV_FileFormats FileFormats;
    TCV_SearchCompareFilter_Type FilterType = scFilter_None;
    bool ManualFilter_EnableFormats = false;
    bool ManualFilter_EnableDates = false;
    bool ManualFilter_EnableSizes = false;
    bool ManualFilter_SizeFilter_EnableFileSizeMoreThan = false;
    bool ManualFilter_SizeFilter_EnableFileSizeLessThan = false;
    int ManualFilter_FileSizeMoreThan = 0; // KB
    int ManualFilter_FileSizeLessThan = 1000; // KB
    TCV_SearchCompareDateFilter_Type ManualFilter_DateFilterType = df_Fixed;
    TCV_SearchCompareDate_MoreRecent_Type ManualFilter_MoreRecent_Type = mr_year;
    double ManualFilter_MoreRecent_CustomHrs = 12.0;
    TDateTime ManualFilter_DateStart = 0;
    TDateTime ManualFilter_DateEnd = 0;
    std::function<void(TCV_SearchCompareFilter* Sender)> OnNotifyChanged;

    void Reg_Read(const QString& RootKey);
    void Reg_Write(const QString& RootKey) const;

    // The earliest file date that a "more recent" filter lets pass.
    static TDateTime MoreRecentThreshold(TCV_SearchCompareDate_MoreRecent_Type type, TDateTime now,
                                         double customHrs, TDateTime lastImport);
    // The advanced filter's three parts on one thumb (a part not enabled passes).
    bool ManualFilterPasses(const TCV_SearchCompareItem& item, TDateTime now,
                            TDateTime lastImport) const;
    // Whether a thumb passes the filter of FilterType.
    bool Passes(const TCV_SearchCompareItem& item, TDateTime now, TDateTime lastImport) const;
};

// ---- Window layouts -----------------------------------------------------------------------------

class TCV_FormLayout
{
public:
    using TNotifyEvent = std::function<void(TCV_FormLayout* Sender)>;

    explicit TCV_FormLayout(TNotifyEvent theOnChanged = {});

    void Assign(const TCV_FormLayout& other); // every value; raises nothing

    // Keeps a window's bounds with the size of the screen they were taken on.
    void StoreBounds(const QRect& bounds);
    // True when bounds were saved, the screen is at least as wide as it was and as high as the
    // window, and a screen shows the window's top left corner: only then are they put back.
    bool BoundsFitScreen() const;

    // The window's bounds and the screen size when they were saved; -1: none saved.
    int left = -1;
    int top = -1;
    int width = -1;
    int height = -1;
    int screen_width = -1;
    int screen_height = -1;
    // The frame's size, place and limits when it is docked (0: no limit).
    int equiv_frame_width = 200;
    int equiv_frame_height = 200;
    int equiv_frame_top = 0;
    int equiv_frame_left = 0;
    int equiv_frame_MaxWidth = 0;
    int equiv_frame_MinWidth = 0;
    int equiv_frame_MaxHeight = 0;
    int equiv_frame_MinHeight = 0;

    TCV_Align equiv_frame_align() const { return m_align; }
    // Raises OnChanged.
    void Setequiv_frame_align(TCV_Align value);

    TNotifyEvent OnChanged;

    // The values of one layout under `key`, prefixed by `prefix` ("MainFormLayout_L", ...); with
    // bFrame also the docked frame's values. Reads use the current values as defaults and keep
    // what they read inside sane ranges; reading raises nothing.
    void Reg_ReadLayout(const QString& key, const QString& prefix, bool bFrame);
    void Reg_WriteLayout(const QString& key, const QString& prefix, bool bFrame) const;

private:
    TCV_Align m_align = alLeft;
};

// ---- Files of the undo record -------------------------------------------------------------------

class TCV_FileParams
{
public:
    QString FileName;
    // The orientation the picture had when the import turned its copy upright (0: not turned;
    // negative: turned, and then turned further as marked, so that it cannot be turned back).
    int Exif_Orientation = 0;
    // The source file as it was copied (invalid when not known): only while the name still holds
    // that file may its copy be undone or the source deleted. Its times are the ones an undone
    // move gives the file back.
    Platform::FileIdentity SourceIdentity;
    // For a turned picture, the metadata the turn rewrote as the camera wrote it (a JPEG's EXIF
    // block and XMP packet), so that undoing a move can turn it back.
    QByteArray UprightExifBlock;
    QByteArray UprightXmpPacket;
};

class TCV_FileParamsList
{
public:
    void AddFile(const QString& theFileName, int theExif_Orientation,
                 const Platform::FileIdentity& theSourceIdentity = {});
    // "" for an index outside the list.
    QString GetFileName(int idx) const;
    int Count() const { return int(m_list.size()); }
    void Clear() { m_list.clear(); }
    const std::vector<std::unique_ptr<TCV_FileParams>>& GetList() const { return m_list; }
    // The names of the entries whose file still exists, last to first, each followed by a zero
    // character, then two more zero characters.
    QString GetShellFileString() const;

private:
    std::vector<std::unique_ptr<TCV_FileParams>> m_list;
};
