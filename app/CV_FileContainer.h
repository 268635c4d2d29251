#pragma once

// The undo record of the last import from a PC folder, and the undo itself. The record lives in
// memory only: which source file went to which destination name, the folders the import created,
// and the size each imported copy had when the import ended (after the orientation of the pictures
// was corrected), so that undo removes only copies nobody changed since.

#include "CV_Types.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

struct TCV_FileContainer
{
    TCV_FileParamsList srcFiles; // the source of each imported file, in event order
    QStringList dstnames; // its destination name, at the same index
    QStringList dstPaths; // folders the import created, each with a trailing "/"
    // The size of each destination at the end of the import (-1: not recorded), at the same index
    // as dstnames once RecordFinalSizes ran.
    std::vector<qint64> dstSizes;

    // One rename event of the import: the source (as it was copied, when known) and where it
    // went.
    void AddFile(const QString& src, const QString& dst,
                 const Platform::FileIdentity& srcIdentity = {});
    // Records a folder the import created (once; trailing "/" added).
    void AddCreatedFolder(const QString& folder);
    // Before the import turns the copy at `index` upright from `orientation`: keeps what the
    // turn changes (TCV_FileParams), so that undoing a move can turn the picture back.
    void KeepUprightOriginal(qsizetype index, int orientation);
    // After the turns: forgets what was kept for a copy that was not turned.
    void ForgetUprightOriginal(qsizetype index);
    // A copy turned upright was then turned as marked: undo can no longer turn it back, and says
    // so.
    void LoseUprightOriginal(qsizetype index);
    // Records the present size of every destination (call when the import has finished changing
    // its copies, after the orientation correction).
    void RecordFinalSizes();
    // Empties the record.
    void Clear();
    bool IsEmpty() const { return srcFiles.Count() == 0; }
};

enum TCV_UndoFileResult : int {
    ufr_Undone, // the copy was removed or the file moved back
    ufr_NothingToDo, // the copy is gone and the source is there
    ufr_Failed, // kept: changed copy, source name taken, a failing disk...
    ufr_SourceChanged, // kept: the source's name holds another file than the one copied
    ufr_UndoneUpright // moved back, but the picture the import turned upright stays upright
};
CV_ENUM_LAST(TCV_UndoFileResult, ufr_UndoneUpright);

// Undoes one file. When the source exists, the copy is removed only while the source is still the
// file that was copied (`srcIdentity`, when known: else the copy may be the only one left of a
// picture whose name was taken by another), when the copy's size is the one it had at the end of
// the import (`finalSize`; when that is not known (-1), the source's size), and never when both
// names are the same file. When the source is gone, every missing level of its folder is made and
// the file moved back there without ever replacing a file (across file systems by a verified copy,
// then the copy's removal), and given back the access and modification times `srcIdentity` holds
// (when valid). A picture the import turned upright (`source` tells, with what the turn changed)
// is turned back as the camera wrote it, losslessly, when the copy is still as the import left it;
// else it goes back upright (ufr_UndoneUpright), with the times of its change.
TCV_UndoFileResult UndoImportedFileEx(const QString& dst, const QString& src, qint64 finalSize,
                                      const Platform::FileIdentity& srcIdentity = {},
                                      const TCV_FileParams* source = nullptr);
// The same with the source's size as the measure; true when undone.
bool UndoImportedFile(const QString& dst, const QString& src);

// Removes the folders the import created that are empty now, a folder before the folders that
// hold it; folders that still hold anything stay.
void RemoveCreatedFolders(const QStringList& dstPaths);

// Undoes every file of the record in order, reporting round((i + 1) / count x 100) after each,
// then removes the created folders. Returns how many files could not be undone; `sourceChanged`,
// when given, receives how many of them were kept because their source's name now holds another
// file; `staysUpright`, when given, receives the names (as moved back) of the pictures the import
// turned upright that could not be turned back. Leaves the record as it is (the caller clears it).
int UndoImport(const TCV_FileContainer& container,
               const std::function<void(int percent)>& progress = {}, int* sourceChanged = nullptr,
               QStringList* staysUpright = nullptr);

// The text that tells how many files could not be undone (`sourceChanged` of them because their
// source's name now holds another file) and names the pictures that stay upright; empty for none.
QString UndoFailuresText(int failures, int sourceChanged = 0,
                         const QStringList& staysUpright = {});
