// The settings frame's preset tool bar: choosing, adding and deleting settings presets, and their
// export to and import from preset files.

#include "CV_ImportOptionsFrame.h"

#include "CV_GlobalObjects.h"
#include "CV_InputQueries.h"

#include "IniFile.h"
#include "Paths.h"
#include "Prompts.h"

#include <QAction>
#include <QComboBox>
#include <QSignalBlocker>
#include <QToolBar>

#include <algorithm>

const QString TCv_ImportOptionsFrame::PresetFileFilter
    = QStringLiteral("Corvella Ini Settings|*.cvi");
// Given without a dot, while the filter above writes the same extension as a wildcard pattern. The
// two must name the same extension, since PresetFileDialog hands both to the file dialogs.
const QString TCv_ImportOptionsFrame::PresetFileExtension = QStringLiteral("cvi");

namespace {

// Looked up afresh on each call and null while there is no observer, so every handler below tests
// the result before using it.
TCV_Engine* Engine()
{
    return gObserver ? gObserver->Attached_Cv_Engine() : nullptr;
}

// Shared by import and export, so both dialogs offer the same file type and differ only in
// caption.
Platform::FileDialogOptions PresetFileDialog(const QString& caption)
{
    Platform::FileDialogOptions options;
    options.caption = caption;
    options.filter = TCv_ImportOptionsFrame::PresetFileFilter;
    options.defaultExtension = TCv_ImportOptionsFrame::PresetFileExtension;
    options.confirmOverwrite = true;
    return options;
}

} // namespace

// Rebuilds the list from the engine and leaves nothing selected. A caller that wants a preset
// selected has to set the index afterwards, as TBItem_AddPresetClick does.
void TCv_ImportOptionsFrame::FillPresetList()
{
    // Clearing and refilling moves the current index; without the blocker each move would be
    // signalled as if the user had chosen a preset.
    const QSignalBlocker block(ComboBox_Presets);
    ComboBox_Presets->clear();
    TCV_Engine* engine = Engine();
    if (!engine)
        return;
    QStringList names;
    engine->RegPresets().FillPresets(names);
    // A sorted list, as the names' letters read regardless of case.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // Names that compare equal here, such as "Trip" and "trip", keep the order in which
        // FillPresets gave them, because the sort is stable.
        return Platform::AsciiCompareNoCase(a, b) < 0;
    });
    ComboBox_Presets->addItems(names);
    // A combo box selects its first item when filled from empty, so the selection has to be taken
    // away again.
    ComboBox_Presets->setCurrentIndex(-1);
}

// Compares exactly, case included, unlike the sorting. The -1 for an unknown name can go straight
// to setCurrentIndex, where it means no selection.
int TCv_ImportOptionsFrame::PresetIndexOf(const QString& name) const
{
    for (int i = 0; i < ComboBox_Presets->count(); ++i) {
        if (ComboBox_Presets->itemText(i) == name)
            return i;
    }
    return -1;
}

void TCv_ImportOptionsFrame::ComboBox_PresetsClick()
{
    TCV_Engine* engine = Engine();
    const int index = ComboBox_Presets->currentIndex();
    if (!engine || index < 0)
        return;
    engine->Reg_ReadPreset(ComboBox_Presets->itemText(index));
    Observer_TO_ENV();
    ENV_TO_Observer(ComboBox_Presets);
}

void TCv_ImportOptionsFrame::TBItem_AddPresetClick()
{
    TCV_Engine* engine = Engine();
    if (!engine)
        return;
    TInputTextQueryOptions options;
    options.Text = QStringLiteral("NewPreset");
    options.Caption = QStringLiteral("Enter Name");
    const QPoint corner = ToolBar_Presets->mapToGlobal(QPoint(0, 0));
    // Repeats until the name is valid or the user cancels. A rejected text stays in the options,
    // so the next round starts from it rather than from "NewPreset".
    for (;;) {
        if (!InputTextQuery(options, corner, sp_TopLEft))
            return;
        QString errMsg;
        if (TCV_RegPresets::PresetNameValid(options.Text, errMsg))
            break;
        Platform::CurrentPrompts().Message(QString(), errMsg, Platform::PromptIcon::Warning);
    }
    const QString name = options.Text;
    engine->Reg_WritePreset(name);
    FillPresetList();
    // The refill has just dropped the selection. The new preset is selected silently, since the
    // settings were written to it a moment ago and need no reading back.
    const QSignalBlocker block(ComboBox_Presets);
    ComboBox_Presets->setCurrentIndex(PresetIndexOf(name));
}

void TCv_ImportOptionsFrame::TBItem_DeletePresetClick()
{
    TCV_Engine* engine = Engine();
    const int index = ComboBox_Presets->currentIndex();
    if (!engine || index < 0)
        return;
    const Platform::PromptButton answer = Platform::CurrentPrompts().Ask(
        QStringLiteral("Confirm"), QStringLiteral("Are you sure you want to delete the preset?"),
        Platform::PromptIcon::Question, Platform::PromptButtonSet::YesNo);
    if (answer != Platform::PromptButton::Yes)
        return;
    // The name has to be taken from the list before FillPresetList empties it.
    engine->RegPresets().DeletePreset(ComboBox_Presets->itemText(index));
    FillPresetList();
}

void TCv_ImportOptionsFrame::TBItem_LoadPresetClick()
{
    TCV_Engine* engine = Engine();
    if (!engine)
        return;
    Platform::Prompts& prompts = Platform::CurrentPrompts();
    const std::optional<QString> path
        = prompts.OpenFile(PresetFileDialog(QStringLiteral("Import Presets from File")));
    if (path) {
        // The file passes three gates before anything is imported: it must load, hold at least one
        // preset section, and the user must agree to the replacing of presets with the same name.
        Platform::IniFile file;
        QString error;
        if (!file.Load(*path, &error)) {
            prompts.Message(QString(),
                            QStringLiteral("The presets file could not be read:\n") + *path
                                + QStringLiteral("\n") + error,
                            Platform::PromptIcon::Error);
        } else if (engine->RegPresets().PresetSectionsCount(file) == 0) {
            // Garbage or a binary file would otherwise become presets named after its bytes.
            prompts.Message(QString(),
                            QStringLiteral("The file holds no settings presets:\n") + *path,
                            Platform::PromptIcon::Warning);
        } else if (prompts.Ask(QStringLiteral("Confirm"),
                               QStringLiteral("Warning! When you import the presets from file, any "
                                              "existing preset having conflicting name will be "
                                              "replaced. Do you want to continue?"),
                               Platform::PromptIcon::Warning, Platform::PromptButtonSet::YesNo)
                   == Platform::PromptButton::Yes) {
            const int count = engine->RegPresets().ImportPresetsFromIni(file);
            prompts.Message(QString(),
                            QString::number(count) + QStringLiteral(" presets were imported"));
        }
    }
    // Reached after a cancel or a failed load too, so the list ends up refreshed with nothing
    // selected in each of these cases.
    FillPresetList();
    Observer_TO_ENV();
    ENV_TO_Observer(TBItem_LoadPreset);
}

void TCv_ImportOptionsFrame::TBItem_SavePresetClick()
{
    TCV_Engine* engine = Engine();
    if (!engine)
        return;
    Platform::Prompts& prompts = Platform::CurrentPrompts();
    // No selection is taken to mean that the current settings belong to no preset. That also holds
    // right after an import or a deletion, as both refill the list. Answering No, or cancelling
    // the name query, still leads on to the file dialog.
    if (ComboBox_Presets->currentIndex() < 0
        && prompts.Ask(QStringLiteral("Confirm"),
                       QStringLiteral("Current Settings are not saved in presets, save them first "
                                      "before exporting to Ini?"),
                       Platform::PromptIcon::Question, Platform::PromptButtonSet::YesNo)
            == Platform::PromptButton::Yes)
        TBItem_AddPresetClick();
    const std::optional<QString> path
        = prompts.SaveFile(PresetFileDialog(QStringLiteral("Export Presets to File..")));
    if (!path)
        return;
    Platform::IniFile file;
    // No preset name is passed, so the selection in the list has no influence on what is exported.
    // The file on disk is touched only by the Save that follows.
    engine->RegPresets().ExportPresetsToIni(file);
    const Platform::ShellResult saved = file.Save(*path);
    if (!saved.IsOk())
        prompts.Message(QString(),
                        QStringLiteral("The presets could not be written:\n") + saved.Message(),
                        Platform::PromptIcon::Error);
}
