/*
 * Renames and moves settings kept under older names, in two steps that run once each. A step reads
 * its own number under "Registry Revisions", leaves when that is high enough, and otherwise works
 * through the Reg_ routines and writes the mark last. A step that did not reach its mark is
 * therefore tried again on the next call.
 */
#include "CV_Upgrade.h"

#include "CV_UReg.h"

namespace {

const QString kRevisionsKey = QStringLiteral("Registry Revisions");
const QString kObserverKey = QStringLiteral("TCV_Observer");
// Shared by both steps. It must not be lower than any step's threshold, 191 and 192 here, or that
// step would run at every start.
const int kRevisionMark = 236;

} // namespace

void SetRegistryRevision(const QString& revisionName)
{
    Reg_WriteInteger(kRevisionsKey, revisionName, kRevisionMark);
}

void MoveRegistryKey(const QString& oldKey, const QString& newKey, bool create)
{
    if (Reg_KeyExists(oldKey)) {
        // Reports no result, so the outcome is read from whether the old key is still there.
        Reg_MoveKey(oldKey, newKey, true);
        // Still there: the new key existed already and nothing was moved. The new key wins.
        if (Reg_KeyExists(oldKey))
            Reg_DeleteKey(oldKey);
    } else if (create) {
        Reg_CreateKey(newKey);
    }
}

void UpgradeRegistry_Rev0()
{
    const int revision = Reg_ReadInteger(kRevisionsKey, QStringLiteral("Rev_0"), 0);
    if (revision >= 191)
        return;
    static const char* const renames[][2] = {
        { "ShellPickMode", "Params_Folders_PickMode" },
        { "OutputFolderFormat", "Params_Folders_RenameOptions" },
        { "subject", "Params_Folders_Subject" },
        { "ShellDivideFoldersinTree", "Params_Folders_DivideTree" },
        { "PutSubjectFirst", "Params_Folders_PutSubjectFirst" },
        { "RenameFormat", "Params_Files_RenameOptions" },
        { "author", "Params_Files_Author" },
        { "minor_subject", "Params_Files_MinorSubject" },
        { "AlwaysUseExif", "Params_Exif_UseAvailable" },
        { "Exif_minimumYear", "Params_Exif_MinimumYear" },
    };
    // Where a new name is already in use, Reg_RenameValue keeps that value and drops the old one,
    // so running the list again does not overwrite current settings.
    for (const auto& rename : renames)
        Reg_RenameValue(kObserverKey, QString::fromLatin1(rename[0]),
                        QString::fromLatin1(rename[1]));
    SetRegistryRevision(QStringLiteral("Rev_0"));
}

void UpgradeRegistry_Rev1()
{
    const int revision = Reg_ReadInteger(kRevisionsKey, QStringLiteral("Rev_1"), 0);
    if (revision >= 192)
        return;
    MoveRegistryKey(QStringLiteral("TCV_FormLayout_Record"), QStringLiteral("TCV_FormLayout"),
                    true);
    SetRegistryRevision(QStringLiteral("Rev_1"));
}

void UpgradeRegistry()
{
    // Needs a name: an unnamed temporary would end at this line, while `batch` lives until both
    // steps have run.
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    UpgradeRegistry_Rev0();
    UpgradeRegistry_Rev1();
}
