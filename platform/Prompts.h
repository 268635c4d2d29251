#pragma once

// Prompts: every message box, question, text query and file or folder dialog of the program.
//
// Library code never opens a dialog by itself: it asks CurrentPrompts(). The process-wide current
// prompts are the Qt dialogs (QtPrompts) unless replaced with a ScopedPrompts; tests install a
// ScriptedPrompts, which answers from a script and records every prompt with its exact texts.
// Prompts are shown on the main thread only; asked from another thread they refuse (returning
// the cancel answer) and complain.
//
// Texts are shown exactly as the caller gives them. An empty caption shows the application's
// name, as a message box of the original platform does.

#include <QFlags>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

QT_BEGIN_NAMESPACE
class QFileDialog;
class QInputDialog;
class QMessageBox;
class QWidget;
QT_END_NAMESPACE

namespace Platform {

// One button of a message box, and the answer it gives. None: no answer (refused prompt).
enum class PromptButton : int {
    None = 0,
    Ok = 0x001,
    Cancel = 0x002,
    Abort = 0x004,
    Retry = 0x008,
    Ignore = 0x010,
    Yes = 0x020,
    No = 0x040,
    YesToAll = 0x080,
    NoToAll = 0x100,
};
Q_DECLARE_FLAGS(PromptButtons, PromptButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(PromptButtons)

// The button sets of the classic message box.
namespace PromptButtonSet {
inline constexpr PromptButtons Ok = PromptButton::Ok;
inline constexpr PromptButtons OkCancel = PromptButton::Ok | PromptButton::Cancel;
inline constexpr PromptButtons AbortRetryIgnore
    = PromptButton::Abort | PromptButton::Retry | PromptButton::Ignore;
inline constexpr PromptButtons YesNoCancel
    = PromptButton::Yes | PromptButton::No | PromptButton::Cancel;
inline constexpr PromptButtons YesNo = PromptButton::Yes | PromptButton::No;
inline constexpr PromptButtons RetryCancel = PromptButton::Retry | PromptButton::Cancel;
} // namespace PromptButtonSet

enum class PromptIcon : int { None, Information, Warning, Error, Question };

enum class PromptKind : int { Message, TextQuery, Folder, OpenFile, OpenFiles, SaveFile };

// The answer a box gives when it is closed without a choice (Esc, the window's close box, a
// refused prompt): the first offered of Cancel, No, Abort, Ok; else None.
PromptButton CloseAnswer(PromptButtons buttons);

// The button a box focuses when the caller names none: the first of the set in the classic
// order (Ok, Yes, Abort, Retry, ...).
PromptButton FirstButton(PromptButtons buttons);

// A file filter in the classic form "Description|*.ext;*.ext2|Description 2|*.x" turned into
// Qt's "Description (*.ext *.ext2);;Description 2 (*.x)". Empty stays empty (every file).
QString QtFileFilter(const QString& classicFilter);

// What a file dialog is asked for.
struct FileDialogOptions
{
    QString caption;
    QString startPath; // folder to open in, or a proposed file name/path
    QString filter; // classic form, see QtFileFilter
    QString defaultExtension; // without the dot; added to a name typed without extension
    bool confirmOverwrite = true; // save dialogs: ask before replacing an existing file
};

class Prompts
{
public:
    virtual ~Prompts() = default;

    // A message box: text with an icon and a set of buttons; returns the button chosen, or
    // CloseAnswer(buttons) when it was closed otherwise. defaultButton None: FirstButton.
    virtual PromptButton Ask(const QString& caption, const QString& text, PromptIcon icon,
                             PromptButtons buttons, PromptButton defaultButton = PromptButton::None)
        = 0;
    // A one-line text query; the entered text, or nothing when cancelled.
    virtual std::optional<QString> QueryText(const QString& caption, const QString& prompt,
                                             const QString& defaultValue)
        = 0;
    // A folder chooser; the folder chosen (no trailing "/"), or nothing when cancelled.
    virtual std::optional<QString> ChooseFolder(const QString& caption, const QString& startFolder)
        = 0;
    // Open one existing file; save to a file; open one or more existing files.
    virtual std::optional<QString> OpenFile(const FileDialogOptions& options) = 0;
    virtual std::optional<QStringList> OpenFiles(const FileDialogOptions& options) = 0;
    virtual std::optional<QString> SaveFile(const FileDialogOptions& options) = 0;

    // A message with an OK button only.
    void Message(const QString& caption, const QString& text,
                 PromptIcon icon = PromptIcon::Information);
};

// The Qt dialogs.
class QtPrompts : public Prompts
{
public:
    PromptButton Ask(const QString& caption, const QString& text, PromptIcon icon,
                     PromptButtons buttons,
                     PromptButton defaultButton = PromptButton::None) override;
    std::optional<QString> QueryText(const QString& caption, const QString& prompt,
                                     const QString& defaultValue) override;
    std::optional<QString> ChooseFolder(const QString& caption,
                                        const QString& startFolder) override;
    std::optional<QString> OpenFile(const FileDialogOptions& options) override;
    std::optional<QStringList> OpenFiles(const FileDialogOptions& options) override;
    std::optional<QString> SaveFile(const FileDialogOptions& options) override;

    // The dialogs as they are shown, built without running them.
    static std::unique_ptr<QMessageBox> BuildMessageBox(const QString& caption, const QString& text,
                                                        PromptIcon icon, PromptButtons buttons,
                                                        PromptButton defaultButton,
                                                        QWidget* parent = nullptr);
    static std::unique_ptr<QInputDialog> BuildTextQuery(const QString& caption,
                                                        const QString& prompt,
                                                        const QString& defaultValue,
                                                        QWidget* parent = nullptr);
    static std::unique_ptr<QFileDialog>
    BuildFileDialog(PromptKind kind, const FileDialogOptions& options, QWidget* parent = nullptr);
};

// One prompt as it was asked, and the answer given.
struct PromptRecord
{
    PromptKind kind = PromptKind::Message;
    QString caption;
    QString text; // message text or query prompt
    PromptIcon icon = PromptIcon::None;
    PromptButtons buttons;
    PromptButton defaultButton = PromptButton::None;
    QString value; // text query's default value, dialog's start path
    QString filter; // file dialogs, as given
    QString defaultExtension;
    bool confirmOverwrite = false;

    // The answer: button for messages; cancelled for the others when no value.
    PromptButton button = PromptButton::None;
    std::optional<QStringList> values;
};

// Answers prompts from a script and records each one. Every prompt takes the next scripted
// answer, which must be of its kind (a button for a message box, and one the box offers; a text
// for a text query; paths for dialogs; or a cancel for any kind). A prompt with no answer left,
// or with an answer that does not fit, is an error: it is recorded in Errors(), logged, and
// answered as cancelled (CloseAnswer for message boxes).
class ScriptedPrompts : public Prompts
{
public:
    ScriptedPrompts() = default;
    // Logs answers that were never used and errors nobody looked at.
    ~ScriptedPrompts() override;

    // Scripting, in the order the prompts will come.
    ScriptedPrompts& AnswerButton(PromptButton button);
    ScriptedPrompts& AnswerText(const QString& text);
    ScriptedPrompts& AnswerPath(const QString& path); // folder, open or save dialog
    ScriptedPrompts& AnswerPaths(const QStringList& paths); // open-files dialog
    ScriptedPrompts& AnswerCancel(); // any kind: cancelled (CloseAnswer for a message box)

    PromptButton Ask(const QString& caption, const QString& text, PromptIcon icon,
                     PromptButtons buttons,
                     PromptButton defaultButton = PromptButton::None) override;
    std::optional<QString> QueryText(const QString& caption, const QString& prompt,
                                     const QString& defaultValue) override;
    std::optional<QString> ChooseFolder(const QString& caption,
                                        const QString& startFolder) override;
    std::optional<QString> OpenFile(const FileDialogOptions& options) override;
    std::optional<QStringList> OpenFiles(const FileDialogOptions& options) override;
    std::optional<QString> SaveFile(const FileDialogOptions& options) override;

    // Runs while a message box is up, before it takes its scripted answer: what a real box
    // lets happen meanwhile (events served, keys pressed) can be done here.
    std::function<void(const PromptRecord& record)> WhileShown;

    const std::vector<PromptRecord>& Asked() const { return asked_; }
    QStringList Errors() const { return errors_; }
    int UnusedAnswers() const { return static_cast<int>(script_.size()); }
    // No error, and every scripted answer was used.
    bool Clean() const { return errors_.isEmpty() && script_.empty(); }
    void Clear();

private:
    enum class AnswerType : int { Button, Text, Path, Paths, Cancel };
    struct Answer
    {
        AnswerType type;
        PromptButton button = PromptButton::None;
        QStringList values;
    };
    void Fail(PromptRecord& record, const QString& why);
    std::optional<QStringList> TakeValues(PromptRecord& record, AnswerType expected);
    std::optional<QString> AnswerSingle(PromptRecord record, AnswerType expected);

    std::deque<Answer> script_;
    std::vector<PromptRecord> asked_;
    QStringList errors_;
};

// The process-wide current prompts: the Qt dialogs unless a ScopedPrompts replaced them.
Prompts& CurrentPrompts();

// Makes `prompts` the current prompts for its own lifetime, then restores the previous ones.
// Nest them like scopes; main thread only.
class ScopedPrompts
{
public:
    explicit ScopedPrompts(Prompts& prompts);
    ~ScopedPrompts();
    ScopedPrompts(const ScopedPrompts&) = delete;
    ScopedPrompts& operator=(const ScopedPrompts&) = delete;

private:
    Prompts* previous_;
};

} // namespace Platform
