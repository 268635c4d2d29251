/*
 * Runs the program's prompts behind one interface, either as real Qt dialogs or from a queue of
 * prepared answers. Callers go through CurrentPrompts(), which reads one plain pointer that
 * ScopedPrompts swaps and falls back to a static QtPrompts. On the Qt side a call checks the
 * thread, builds the dialog, runs it modally and turns the result back into the types of this
 * module. On the scripted side a call fills a PromptRecord, takes the front answer from the queue
 * and keeps the record. The pointer, queue and records have no lock, so they rely on main-thread
 * use.
 */
#include "Prompts.h"

#include "MainThread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QWindow>

#include <array>
#include <utility>

namespace Platform {

namespace {

// The classic order of buttons in a box, which is also the order FirstButton looks in.
constexpr std::array<PromptButton, 9> kButtonOrder = {
    PromptButton::Ok,     PromptButton::Abort,   PromptButton::Retry,
    PromptButton::Ignore, PromptButton::Yes,     PromptButton::YesToAll,
    PromptButton::No,     PromptButton::NoToAll, PromptButton::Cancel,
};

// Read in both directions by ToQt and FromQt, so each value may stand in one row only. A new
// PromptButton needs a row here and a place in kButtonOrder, with both array sizes raised; without
// the row, ToQt yields NoButton and the box is built without that button.
constexpr std::array<std::pair<PromptButton, QMessageBox::StandardButton>, 9> kQtButtons = { {
    { PromptButton::Ok, QMessageBox::Ok },
    { PromptButton::Cancel, QMessageBox::Cancel },
    { PromptButton::Abort, QMessageBox::Abort },
    { PromptButton::Retry, QMessageBox::Retry },
    { PromptButton::Ignore, QMessageBox::Ignore },
    { PromptButton::Yes, QMessageBox::Yes },
    { PromptButton::No, QMessageBox::No },
    { PromptButton::YesToAll, QMessageBox::YesToAll },
    { PromptButton::NoToAll, QMessageBox::NoToAll },
} };

// Looks up a single button, not a set: a combined value such as Yes | No matches no row and gives
// NoButton.
QMessageBox::StandardButton ToQt(PromptButton button)
{
    for (const auto& [ours, qt] : kQtButtons) {
        if (ours == button)
            return qt;
    }
    return QMessageBox::NoButton;
}

// NoButton and Qt buttons without a row become None, which QtPrompts::Ask then replaces with
// CloseAnswer.
PromptButton FromQt(QMessageBox::StandardButton button)
{
    for (const auto& [ours, qt] : kQtButtons) {
        if (qt == button)
            return ours;
    }
    return PromptButton::None;
}

QString ButtonName(PromptButton button)
{
    switch (button) {
    case PromptButton::None:
        return QStringLiteral("None");
    case PromptButton::Ok:
        return QStringLiteral("Ok");
    case PromptButton::Cancel:
        return QStringLiteral("Cancel");
    case PromptButton::Abort:
        return QStringLiteral("Abort");
    case PromptButton::Retry:
        return QStringLiteral("Retry");
    case PromptButton::Ignore:
        return QStringLiteral("Ignore");
    case PromptButton::Yes:
        return QStringLiteral("Yes");
    case PromptButton::No:
        return QStringLiteral("No");
    case PromptButton::YesToAll:
        return QStringLiteral("YesToAll");
    case PromptButton::NoToAll:
        return QStringLiteral("NoToAll");
    }
    // The switch has no default label, so a compiler that checks enum switches can point out a
    // forgotten enumerator. This return serves values outside the enumerators, such as two flags
    // combined into one.
    return QStringLiteral("?");
}

// Supplies the words that start an error line in ScriptedPrompts::Fail.
QString KindName(PromptKind kind)
{
    switch (kind) {
    case PromptKind::Message:
        return QStringLiteral("message box");
    case PromptKind::TextQuery:
        return QStringLiteral("text query");
    case PromptKind::Folder:
        return QStringLiteral("folder dialog");
    case PromptKind::OpenFile:
        return QStringLiteral("open-file dialog");
    case PromptKind::OpenFiles:
        return QStringLiteral("open-files dialog");
    case PromptKind::SaveFile:
        return QStringLiteral("save-file dialog");
    }
    return QStringLiteral("prompt");
}

// Dialogs are widgets: main thread only.
bool MayShow(const char* what)
{
    if (IsMainThread())
        return true;
    qCritical("%s asked off the main thread: refused", what);
    return false;
}

// Applied only when a Qt dialog is built; scripted records keep the caption as the caller gave it,
// even when empty.
QString ShownCaption(const QString& caption)
{
    return caption.isEmpty() ? QGuiApplication::applicationDisplayName() : caption;
}

// Takes the path by value because it is shortened in place. "/home/a//" becomes "/home/a", while
// "/" stays as it is, since the size check never removes the last character.
QString WithoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Common path of the four Qt file and folder calls. A refusal, a cancel and an empty selection all
// come back as nullopt, so a list that is returned has at least one entry and callers may use
// first() unchecked.
std::optional<QStringList> RunFileDialog(PromptKind kind, const FileDialogOptions& options)
{
    // Tested before building, because even constructing a widget belongs on the main thread.
    if (!MayShow("A file dialog"))
        return std::nullopt;
    const std::unique_ptr<QFileDialog> dialog = QtPrompts::BuildFileDialog(kind, options);
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files;
}

} // namespace

// The order of the list is the priority. Ok comes last so that OkCancel gives Cancel; YesNoCancel
// also gives Cancel, AbortRetryIgnore gives Abort, and a set with Yes alone gives None.
PromptButton CloseAnswer(PromptButtons buttons)
{
    for (const PromptButton b :
         { PromptButton::Cancel, PromptButton::No, PromptButton::Abort, PromptButton::Ok }) {
        if (buttons.testFlag(b))
            return b;
    }
    return PromptButton::None;
}

// RetryCancel gives Retry and YesNoCancel gives Yes; an empty set gives None.
PromptButton FirstButton(PromptButtons buttons)
{
    for (const PromptButton b : kButtonOrder) {
        if (buttons.testFlag(b))
            return b;
    }
    return PromptButton::None;
}

// Splits at "|" and reads the parts in pairs of description and masks. "Images|*.png; *.jpg|All|"
// has the parts "Images", "*.png; *.jpg", "All" and "", and becomes "Images (*.png *.jpg);;All
// (*)".
QString QtFileFilter(const QString& classicFilter)
{
    // Splitting an empty string still yields one empty part, which the loop would turn into a
    // nameless " (*)" filter.
    if (classicFilter.isEmpty())
        return {};
    const QStringList parts = classicFilter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString description = parts.at(i).trimmed();
        // With an odd number of parts the last description has no masks; the bounds check gives it
        // an empty string instead of reading past the end.
        const QString masks = i + 1 < parts.size() ? parts.at(i + 1) : QString();
        QStringList patterns;
        for (const QString& mask : masks.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!mask.trimmed().isEmpty())
                patterns << mask.trimmed();
        }
        // A description without usable masks matches every file, rather than giving Qt an empty
        // pair of brackets.
        if (patterns.isEmpty())
            patterns << QStringLiteral("*");
        // Both values go into one arg() call, which replaces the markers in a single pass, so a
        // "%2" inside a description stays plain text.
        filters << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    return filters.join(QStringLiteral(";;"));
}

// Drops the result, since Ok is the only button and also the close answer. It still goes through
// the virtual Ask, so with ScriptedPrompts each message uses up one scripted answer.
void Prompts::Message(const QString& caption, const QString& text, PromptIcon icon)
{
    Ask(caption, text, icon, PromptButtonSet::Ok);
}

// ---------------------------------------------------------------------------------------------
// Qt dialogs

namespace {

// A window that stays on top (the picture information window) would hide a dialog raised from
// it, and the dialog holds the whole program: such a dialog, given no parent, stays on top too.
void StayAboveTheActiveWindow(QWidget& dialog, const QWidget* parent)
{
    const QWidget* active = QApplication::activeWindow();
    // Has to happen before the dialog is shown, because changing the window flags of a visible
    // widget hides it.
    if (!parent && active && active->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

} // namespace

// The caller owns the box. If a parent is given, the box must be destroyed before it, since a Qt
// parent deletes the children it still has.
std::unique_ptr<QMessageBox> QtPrompts::BuildMessageBox(const QString& caption, const QString& text,
                                                        PromptIcon icon, PromptButtons buttons,
                                                        PromptButton defaultButton, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    StayAboveTheActiveWindow(*box, parent);
    box->setWindowTitle(ShownCaption(caption));
    box->setTextFormat(Qt::PlainText); // the caller's text exactly, never read as markup
    box->setText(text);
    switch (icon) {
    case PromptIcon::None:
        box->setIcon(QMessageBox::NoIcon);
        break;
    case PromptIcon::Information:
        box->setIcon(QMessageBox::Information);
        break;
    case PromptIcon::Warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case PromptIcon::Error:
        box->setIcon(QMessageBox::Critical);
        break;
    case PromptIcon::Question:
        box->setIcon(QMessageBox::Question);
        break;
    }
    // Replaced before anything is derived from the set, so the default and escape buttons below
    // are worked out for Ok as well.
    if (buttons == PromptButtons())
        buttons = PromptButtonSet::Ok;
    QMessageBox::StandardButtons qtButtons;
    // The loop order does not decide the layout: the flags are merged into one value and Qt
    // arranges the buttons itself.
    for (const PromptButton b : kButtonOrder) {
        if (buttons.testFlag(b))
            qtButtons |= ToQt(b);
    }
    box->setStandardButtons(qtButtons);
    // A default that is not offered is replaced too: AbortRetryIgnore with a default of Ok focuses
    // Abort. This must follow setStandardButtons, because Qt looks the default up among the
    // buttons the box already has.
    if (defaultButton == PromptButton::None || !buttons.testFlag(defaultButton))
        defaultButton = FirstButton(buttons);
    box->setDefaultButton(ToQt(defaultButton));
    // Naming the escape button makes Esc and the window's close box give CloseAnswer; otherwise Qt
    // would choose by its own rules, and for some sets Esc would do nothing.
    const PromptButton escape = CloseAnswer(buttons);
    if (escape != PromptButton::None)
        box->setEscapeButton(box->button(ToQt(escape)));
    return box;
}

// Only prepares the dialog; QueryText runs it and reads textValue() afterwards. The ownership rule
// is the same as for BuildMessageBox.
std::unique_ptr<QInputDialog> QtPrompts::BuildTextQuery(const QString& caption,
                                                        const QString& prompt,
                                                        const QString& defaultValue,
                                                        QWidget* parent)
{
    auto dialog = std::make_unique<QInputDialog>(parent);
    StayAboveTheActiveWindow(*dialog, parent);
    dialog->setWindowTitle(ShownCaption(caption));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextEchoMode(QLineEdit::Normal);
    dialog->setLabelText(prompt);
    dialog->setTextValue(defaultValue);
    return dialog;
}

std::unique_ptr<QFileDialog>
QtPrompts::BuildFileDialog(PromptKind kind, const FileDialogOptions& options, QWidget* parent)
{
    auto dialog
        = std::make_unique<QFileDialog>(parent, ShownCaption(options.caption), options.startPath);
    StayAboveTheActiveWindow(*dialog, parent);
    switch (kind) {
    case PromptKind::Folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        // Returns early because name filters and a default extension mean nothing for folders.
        return dialog;
    case PromptKind::OpenFiles:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case PromptKind::SaveFile:
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // The Qt option is worded the other way round, hence the negation: confirmOverwrite true
        // leaves Qt's own question on.
        dialog->setOption(QFileDialog::DontConfirmOverwrite, !options.confirmOverwrite);
        break;
    case PromptKind::OpenFile:
    // The two kinds that are not file dialogs are listed to keep the switch complete; they get the
    // settings of a single-file open dialog.
    case PromptKind::Message:
    case PromptKind::TextQuery:
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    }
    const QString filter = QtFileFilter(options.filter);
    // With no filter given, the name filter is left untouched, so Qt's default stays in force.
    if (!filter.isEmpty())
        dialog->setNameFilter(filter);
    if (!options.defaultExtension.isEmpty())
        dialog->setDefaultSuffix(options.defaultExtension);
    return dialog;
}

PromptButton QtPrompts::Ask(const QString& caption, const QString& text, PromptIcon icon,
                            PromptButtons buttons, PromptButton defaultButton)
{
    // The refusal gives the same answer as a closed box, so the caller needs no separate case for
    // it.
    if (!MayShow("A message box"))
        return CloseAnswer(buttons);
    const std::unique_ptr<QMessageBox> box
        = BuildMessageBox(caption, text, icon, buttons, defaultButton);
    // Over the window the user works in: a window that stays on top (the picture information
    // window) would otherwise hide the question it asked. Only stacked over it, not owned by
    // it, so that the window may go while the box is up.
    QWidget* over = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                      : QApplication::activeWindow();
    if (over && over->window()->windowHandle()) {
        // Called for its side effect: it creates the native window. Before that, windowHandle() of
        // a box not yet shown would be null and no transient parent could be set.
        box->winId();
        if (QWindow* handle = box->windowHandle())
            handle->setTransientParent(over->window()->windowHandle());
    }
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    // A missing click, or a button without a row in kQtButtons, becomes None here and CloseAnswer
    // in the next line.
    const PromptButton answer = clicked ? FromQt(box->standardButton(clicked)) : PromptButton::None;
    return answer != PromptButton::None ? answer : CloseAnswer(buttons);
}

std::optional<QString> QtPrompts::QueryText(const QString& caption, const QString& prompt,
                                            const QString& defaultValue)
{
    if (!MayShow("A text query"))
        return std::nullopt;
    const std::unique_ptr<QInputDialog> dialog = BuildTextQuery(caption, prompt, defaultValue);
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    // Accepting an empty field returns an empty string, which is different from the nullopt of a
    // cancel.
    return dialog->textValue();
}

std::optional<QString> QtPrompts::ChooseFolder(const QString& caption, const QString& startFolder)
{
    // The empty filter, empty extension and false are placeholders: BuildFileDialog returns for
    // folders before reading them.
    const std::optional<QStringList> chosen = RunFileDialog(
        PromptKind::Folder, FileDialogOptions { caption, startFolder, {}, {}, false });
    if (!chosen)
        return std::nullopt;
    return WithoutTrailingSlash(chosen->first());
}

std::optional<QString> QtPrompts::OpenFile(const FileDialogOptions& options)
{
    const std::optional<QStringList> chosen = RunFileDialog(PromptKind::OpenFile, options);
    if (!chosen)
        return std::nullopt;
    return chosen->first();
}

std::optional<QStringList> QtPrompts::OpenFiles(const FileDialogOptions& options)
{
    return RunFileDialog(PromptKind::OpenFiles, options);
}

std::optional<QString> QtPrompts::SaveFile(const FileDialogOptions& options)
{
    const std::optional<QStringList> chosen = RunFileDialog(PromptKind::SaveFile, options);
    if (!chosen)
        return std::nullopt;
    return chosen->first();
}

// ---------------------------------------------------------------------------------------------
// Scripted prompts

ScriptedPrompts::~ScriptedPrompts()
{
    if (!script_.empty())
        qWarning("ScriptedPrompts: %d scripted answer(s) never used", UnusedAnswers());
    // Logs each entry still in errors_, although Fail logged it once already; reading Errors()
    // does not remove entries, Clear() does. The as_const keeps the loop from detaching the shared
    // list.
    for (const QString& error : std::as_const(errors_))
        qWarning("ScriptedPrompts: %s", qUtf8Printable(error));
}

// Nothing is checked at this point; whether the button fits shows when a prompt takes it.
// Returning *this allows chains: AnswerButton(Yes).AnswerText("x").AnswerCancel() serves three
// prompts in that order.
ScriptedPrompts& ScriptedPrompts::AnswerButton(PromptButton button)
{
    script_.push_back(Answer { AnswerType::Button, button, {} });
    return *this;
}

ScriptedPrompts& ScriptedPrompts::AnswerText(const QString& text)
{
    script_.push_back(Answer { AnswerType::Text, PromptButton::None, { text } });
    return *this;
}

ScriptedPrompts& ScriptedPrompts::AnswerPath(const QString& path)
{
    script_.push_back(Answer { AnswerType::Path, PromptButton::None, { path } });
    return *this;
}

// An empty list is accepted here, and OpenFiles later treats it as a cancel.
ScriptedPrompts& ScriptedPrompts::AnswerPaths(const QStringList& paths)
{
    script_.push_back(Answer { AnswerType::Paths, PromptButton::None, paths });
    return *this;
}

ScriptedPrompts& ScriptedPrompts::AnswerCancel()
{
    script_.push_back(Answer { AnswerType::Cancel, PromptButton::None, {} });
    return *this;
}

// Empties the script, the records and the errors, so Clean() is true afterwards. The WhileShown
// callback stays set.
void ScriptedPrompts::Clear()
{
    script_.clear();
    asked_.clear();
    errors_.clear();
}

// Logs and stores a line such as: message box "Save" / "Replace it?": reason. It does not touch
// the answer, so the calling code must itself leave the record at the cancelled result.
void ScriptedPrompts::Fail(PromptRecord& record, const QString& why)
{
    const QString error = QStringLiteral("%1 \"%2\" / \"%3\": %4")
                              .arg(KindName(record.kind), record.caption, record.text, why);
    qWarning("ScriptedPrompts: %s", qUtf8Printable(error));
    errors_ << error;
}

PromptButton ScriptedPrompts::Ask(const QString& caption, const QString& text, PromptIcon icon,
                                  PromptButtons buttons, PromptButton defaultButton)
{
    PromptRecord record;
    record.kind = PromptKind::Message;
    record.caption = caption;
    record.text = text;
    record.icon = icon;
    record.buttons = buttons;
    record.defaultButton = defaultButton;
    // Set in advance, so that the cancel branch and each failing branch below can leave the button
    // alone.
    record.button = CloseAnswer(buttons);

    // Runs before the queue is looked at, so the callback may still add the answer for this box. A
    // prompt asked from inside the callback takes the front answer first and is recorded before
    // this one.
    if (WhileShown && IsMainThread())
        WhileShown(record);
    if (!IsMainThread()) {
        Fail(record, QStringLiteral("asked off the main thread"));
    } else if (script_.empty()) {
        Fail(record, QStringLiteral("unexpected prompt: no scripted answer left"));
    } else {
        // Copied, because a reference to the front element would dangle after pop_front. The
        // answer is used up even when it turns out not to fit, so the next prompt gets the one
        // after it.
        const Answer answer = script_.front();
        script_.pop_front();
        if (answer.type == AnswerType::Cancel) {
            // Closed without a choice.
        } else if (answer.type != AnswerType::Button) {
            Fail(record, QStringLiteral("the scripted answer is not a button"));
        } else if (answer.button == PromptButton::None || !buttons.testFlag(answer.button)) {
            // None is tested separately because testFlag with a zero value is true for an empty
            // set. A scripted Yes for an OkCancel box ends here, and the prompt answers Cancel.
            Fail(record,
                 QStringLiteral("the scripted button %1 is not offered")
                     .arg(ButtonName(answer.button)));
        } else {
            record.button = answer.button;
        }
    }
    // Reached on each branch, so failed prompts are recorded as well, with the answer they finally
    // gave.
    asked_.push_back(record);
    return record.button;
}

// Takes one answer for the prompts that return text or paths. A cancel and a failure both give
// nullopt; they differ only in that a failure adds to errors_. Adding the record to asked_ is left
// to the caller, once the values are in it.
std::optional<QStringList> ScriptedPrompts::TakeValues(PromptRecord& record, AnswerType expected)
{
    if (!IsMainThread()) {
        Fail(record, QStringLiteral("asked off the main thread"));
        return std::nullopt;
    }
    if (script_.empty()) {
        Fail(record, QStringLiteral("unexpected prompt: no scripted answer left"));
        return std::nullopt;
    }
    const Answer answer = script_.front();
    script_.pop_front();
    if (answer.type == AnswerType::Cancel)
        return std::nullopt;
    // A single path also suits an open-files prompt, where it becomes a list of one. The reverse
    // does not hold: AnswerPaths fails for a folder, open-file or save prompt, even with one
    // entry.
    const bool fits = answer.type == expected
        || (expected == AnswerType::Paths && answer.type == AnswerType::Path);
    if (!fits) {
        Fail(record, QStringLiteral("the scripted answer does not fit this kind of prompt"));
        return std::nullopt;
    }
    return answer.values;
}

// Takes the record by value, completes it with the values and stores it before returning, so
// cancelled and failed prompts are kept too. AnswerText("") gives a list holding one empty string,
// and so returns an empty text rather than a cancel.
std::optional<QString> ScriptedPrompts::AnswerSingle(PromptRecord record, AnswerType expected)
{
    record.values = TakeValues(record, expected);
    asked_.push_back(record);
    if (!record.values || record.values->isEmpty())
        return std::nullopt;
    return record.values->first();
}

// The default value is only recorded; it is not returned unless the script supplies the same text.
std::optional<QString> ScriptedPrompts::QueryText(const QString& caption, const QString& prompt,
                                                  const QString& defaultValue)
{
    PromptRecord record;
    record.kind = PromptKind::TextQuery;
    record.caption = caption;
    record.text = prompt;
    record.value = defaultValue;
    return AnswerSingle(std::move(record), AnswerType::Text);
}

// Folder prompts have no message text, so record.text stays empty and an error line shows "" in
// that place.
std::optional<QString> ScriptedPrompts::ChooseFolder(const QString& caption,
                                                     const QString& startFolder)
{
    PromptRecord record;
    record.kind = PromptKind::Folder;
    record.caption = caption;
    record.value = startFolder;
    return AnswerSingle(std::move(record), AnswerType::Path);
}

namespace {

PromptRecord FileRecord(PromptKind kind, const FileDialogOptions& options)
{
    PromptRecord record;
    record.kind = kind;
    record.caption = options.caption;
    record.value = options.startPath;
    record.filter = options.filter;
    record.defaultExtension = options.defaultExtension;
    // The option defaults to true for every kind of file dialog; masking it by kind keeps it false
    // in the records of open dialogs, where it has no meaning.
    record.confirmOverwrite = kind == PromptKind::SaveFile && options.confirmOverwrite;
    return record;
}

} // namespace

std::optional<QString> ScriptedPrompts::OpenFile(const FileDialogOptions& options)
{
    return AnswerSingle(FileRecord(PromptKind::OpenFile, options), AnswerType::Path);
}

// Does not use AnswerSingle, because the whole list is returned and not just its first entry.
std::optional<QStringList> ScriptedPrompts::OpenFiles(const FileDialogOptions& options)
{
    PromptRecord record = FileRecord(PromptKind::OpenFiles, options);
    record.values = TakeValues(record, AnswerType::Paths);
    if (record.values && record.values->isEmpty())
        record.values.reset(); // an empty choice is a cancel
    asked_.push_back(record);
    return record.values;
}

std::optional<QString> ScriptedPrompts::SaveFile(const FileDialogOptions& options)
{
    return AnswerSingle(FileRecord(PromptKind::SaveFile, options), AnswerType::Path);
}

// ---------------------------------------------------------------------------------------------
// The current prompts

namespace {

// The one process-wide link to the current prompts; null means the Qt dialogs.
Prompts* g_currentPrompts = nullptr;

// A function-local static is built on first use and then shared, so nothing is constructed when a
// replacement is in place from the start.
Prompts& DefaultPrompts()
{
    static QtPrompts prompts;
    return prompts;
}

} // namespace

// Looked up on each call. A caller that kept the reference would miss a later ScopedPrompts, or go
// on using prompts whose scope has ended.
Prompts& CurrentPrompts()
{
    return g_currentPrompts != nullptr ? *g_currentPrompts : DefaultPrompts();
}

// The old pointer is saved in the initialiser list, before the body overwrites it. Only the
// address of `prompts` is kept, so that object must outlive this one.
ScopedPrompts::ScopedPrompts(Prompts& prompts)
    : previous_(g_currentPrompts)
{
    if (!IsMainThread())
        qCritical("ScopedPrompts used off the main thread");
    g_currentPrompts = &prompts;
}

// Puts back what was current at construction, so scopes must end in reverse order. If A were
// destroyed before a nested B, B would later make A's prompts current again, though A has ended.
ScopedPrompts::~ScopedPrompts()
{
    g_currentPrompts = previous_;
}

} // namespace Platform
