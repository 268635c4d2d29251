/*
 * Checks both ways a prompt gets its answer: ScriptedPrompts takes answers from a queue and
 * records each request, while QtPrompts shows real modal dialogs. CurrentPrompts returns the
 * object in force, and ScopedPrompts replaces it for the length of a block. A real dialog blocks
 * its caller, so the tests arrange the user's action with OnNextModal before they make the call.
 * The settings of a dialog are checked through the Build functions, without running it.
 */
#include "Prompts.h"
#include "MainThread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Platform::PromptButton;
using Platform::PromptButtons;
using Platform::PromptIcon;
using Platform::PromptKind;
namespace ButtonSet = Platform::PromptButtonSet;

namespace {

// Acts on the next modal dialog once it is shown, from the event loop the dialog runs. Closes
// it after a bounded number of tries so that a test can never hang in exec().
void OnNextModal(std::function<void(QWidget*)> act, int triesLeft = 500)
{
    // The timer call returns at once, and the action runs later inside the event loop of the
    // dialog. The action is kept beyond this call, so whatever it captures by reference must
    // outlive the dialog.
    QTimer::singleShot(10, [act = std::move(act), triesLeft] {
        // No modal widget exists until the dialog has been shown, so each try that finds none sets
        // a new timer.
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // The action must end the dialog itself: no further timer is set after it, and the
            // blocked call returns only when the dialog closes.
            act(modal);
            return;
        }
        if (triesLeft > 0)
            OnNextModal(act, triesLeft - 1);
        else
            ADD_FAILURE() << "no modal dialog appeared";
    });
}

} // namespace

TEST(Prompts, ScriptedRecordsExactTextsAndAnswersInOrder)
{
    Platform::ScriptedPrompts scripted;
    // Answers are used up in this order, so the chain must mirror the calls below one for one. A
    // path answer serves both opening a file and choosing a folder.
    scripted.AnswerButton(PromptButton::Yes)
        .AnswerText("Holiday")
        .AnswerCancel()
        .AnswerPath("/media/card/presets.cvi")
        .AnswerPaths({ "/a/1.jpg", "/a/2.jpg" })
        .AnswerPath("/home/me/Pictures")
        .AnswerButton(PromptButton::Ok);
    // The scope must exist before CurrentPrompts is read; otherwise the calls below would go to
    // the prompts in force before and could wait on a real dialog. It is declared after the
    // scripted object, so it is undone before that object is destroyed.
    Platform::ScopedPrompts scope(scripted);
    Platform::Prompts& prompts = Platform::CurrentPrompts();

    EXPECT_EQ(prompts.Ask("Corvella", "Are you sure you want to delete the preset?",
                          PromptIcon::Question, ButtonSet::YesNo),
              PromptButton::Yes);
    EXPECT_EQ(prompts.QueryText("Enter Name", "Name:", "NewPreset"), QString("Holiday"));
    const Platform::FileDialogOptions saveOptions { "Export", "/home/me",
                                                    "Corvella Ini Settings|*.cvi", "cvi", true };
    // A cancelled prompt gives no value at all, which callers can tell apart from an empty text.
    EXPECT_EQ(prompts.SaveFile(saveOptions), std::nullopt);
    EXPECT_EQ(prompts.OpenFile({ "Import", "", "Corvella Ini Settings|*.cvi", "cvi", true }),
              QString("/media/card/presets.cvi"));
    EXPECT_EQ(prompts.OpenFiles({}), QStringList({ "/a/1.jpg", "/a/2.jpg" }));
    EXPECT_EQ(prompts.ChooseFolder("Destination", "/home/me"), QString("/home/me/Pictures"));
    // A message returns nothing but still uses up an answer, the Ok at the end of the chain.
    // Without that answer it would count as unexpected.
    prompts.Message("", "Attached Browser not assigned", PromptIcon::Error);

    // Clean covers both directions: no prompt lacked a fitting answer, and no answer was left
    // over.
    EXPECT_TRUE(scripted.Clean()) << scripted.Errors().join('\n').toStdString();
    const auto& asked = scripted.Asked();
    // An ASSERT, because the entries are indexed below and a shorter list would be read past its
    // end.
    ASSERT_EQ(asked.size(), 7u);

    EXPECT_EQ(asked[0].kind, PromptKind::Message);
    EXPECT_EQ(asked[0].caption, "Corvella");
    EXPECT_EQ(asked[0].text, "Are you sure you want to delete the preset?");
    EXPECT_EQ(asked[0].icon, PromptIcon::Question);
    EXPECT_EQ(asked[0].buttons, ButtonSet::YesNo);
    EXPECT_EQ(asked[0].button, PromptButton::Yes);

    EXPECT_EQ(asked[1].kind, PromptKind::TextQuery);
    EXPECT_EQ(asked[1].caption, "Enter Name");
    EXPECT_EQ(asked[1].text, "Name:");
    EXPECT_EQ(asked[1].value, "NewPreset");

    // For file dialogs the record reuses the general fields: the caption holds the title and the
    // value holds the starting folder.
    EXPECT_EQ(asked[2].kind, PromptKind::SaveFile);
    EXPECT_EQ(asked[2].caption, "Export");
    EXPECT_EQ(asked[2].value, "/home/me");
    EXPECT_EQ(asked[2].filter, "Corvella Ini Settings|*.cvi");
    EXPECT_EQ(asked[2].defaultExtension, "cvi");
    EXPECT_TRUE(asked[2].confirmOverwrite);
    // The scripted answer was a cancel, so no chosen paths are recorded.
    EXPECT_FALSE(asked[2].values.has_value());

    EXPECT_EQ(asked[3].kind, PromptKind::OpenFile);
    EXPECT_EQ(asked[4].kind, PromptKind::OpenFiles);
    EXPECT_EQ(asked[5].kind, PromptKind::Folder);
    EXPECT_EQ(asked[5].value, "/home/me");

    // Message is recorded as the same kind as Ask, with Ok as its only button.
    EXPECT_EQ(asked[6].kind, PromptKind::Message);
    EXPECT_EQ(asked[6].caption, ""); // recorded as given
    EXPECT_EQ(asked[6].text, "Attached Browser not assigned");
    EXPECT_EQ(asked[6].icon, PromptIcon::Error);
    EXPECT_EQ(asked[6].buttons, ButtonSet::Ok);
}

TEST(Prompts, ScriptedFailsLoudlyOnPromptsItDoesNotExpect)
{
    struct Case
    {
        const char* name;
        std::function<void(Platform::ScriptedPrompts&)> script;
        PromptButtons buttons;
        PromptButton expected;
    };
    // An unexpected box gets the answer that commits to least: Cancel if offered, No for a Yes/No
    // box, and None when the buttons include no way out. A wrong answer in the queue is handled
    // like a missing one.
    const std::vector<Case> cases = {
        { "nothing scripted", [](auto&) {}, ButtonSet::YesNoCancel, PromptButton::Cancel },
        { "button not offered", [](auto& s) { s.AnswerButton(PromptButton::Yes); },
          ButtonSet::OkCancel, PromptButton::Cancel },
        { "text for a box", [](auto& s) { s.AnswerText("x"); }, ButtonSet::YesNo,
          PromptButton::No },
        { "no answer for a box that cannot be cancelled", [](auto&) {},
          PromptButton::Retry | PromptButton::Ignore, PromptButton::None },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::ScriptedPrompts scripted;
        c.script(scripted);
        EXPECT_EQ(scripted.Ask("Corvella", "Proceed?", PromptIcon::Question, c.buttons),
                  c.expected);
        // Exactly one error is expected for each prompt, and it quotes the prompt's text so that
        // the failing call can be found.
        EXPECT_EQ(scripted.Errors().size(), 1);
        // value(0) gives an empty string when the list is empty, so a missing error fails the
        // check without an invalid access.
        EXPECT_TRUE(scripted.Errors().value(0).contains("\"Proceed?\""));
        EXPECT_FALSE(scripted.Clean());
        ASSERT_EQ(scripted.Asked().size(), 1u); // still recorded
    }

    // Other kinds come back cancelled.
    Platform::ScriptedPrompts scripted;
    // The proposed text "NewPreset" must not come back as if the user had accepted it.
    EXPECT_EQ(scripted.QueryText("Enter Name", "", "NewPreset"), std::nullopt);
    // A button is no answer to a folder prompt, so this adds the second error.
    scripted.AnswerButton(PromptButton::Ok);
    EXPECT_EQ(scripted.ChooseFolder("Folder", "/"), std::nullopt);
    EXPECT_EQ(scripted.Errors().size(), 2);

    // Unused answers keep it from being clean.
    Platform::ScriptedPrompts unused;
    // An answer left in the queue means that the code under test asked less than expected, which a
    // test should notice as well.
    unused.AnswerButton(PromptButton::Yes);
    EXPECT_EQ(unused.UnusedAnswers(), 1);
    EXPECT_FALSE(unused.Clean());
    unused.Clear();
    EXPECT_TRUE(unused.Clean());
}

TEST(Prompts, ScopedPromptsRestoreThePreviousOnes)
{
    Platform::Prompts& original = Platform::CurrentPrompts();
    // The cast gives null for any other type, so this shows that real dialogs are the default when
    // no scope is active.
    EXPECT_NE(dynamic_cast<Platform::QtPrompts*>(&original), nullptr);
    Platform::ScriptedPrompts outer;
    Platform::ScriptedPrompts inner;
    {
        Platform::ScopedPrompts outerScope(outer);
        EXPECT_EQ(&Platform::CurrentPrompts(), &outer);
        {
            // Leaving the inner block must bring back the outer prompts, not the original ones, so
            // each scope has to remember what it replaced.
            Platform::ScopedPrompts innerScope(inner);
            EXPECT_EQ(&Platform::CurrentPrompts(), &inner);
        }
        EXPECT_EQ(&Platform::CurrentPrompts(), &outer);
    }
    EXPECT_EQ(&Platform::CurrentPrompts(), &original);
}

TEST(Prompts, QtMessageBoxShowsTheCallersTextAndButtons)
{
    struct Case
    {
        PromptButtons buttons;
        PromptButton defaultButton;
        QMessageBox::StandardButtons qtButtons;
        QMessageBox::StandardButton qtDefault;
        QMessageBox::StandardButton qtEscape;
    };
    // With no default given, or one that is not offered, the first button is the default. Escape
    // goes to Cancel if there is one, then to No, then to Abort; a lone Ok is its own escape. In
    // the last row Cancel is asked for but not offered, so the default is Yes and escape gives No.
    const Case cases[] = {
        { ButtonSet::Ok, PromptButton::None, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok },
        { ButtonSet::OkCancel, PromptButton::None, QMessageBox::Ok | QMessageBox::Cancel,
          QMessageBox::Ok, QMessageBox::Cancel },
        { ButtonSet::YesNo, PromptButton::No, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
          QMessageBox::No },
        { ButtonSet::YesNoCancel, PromptButton::None,
          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes,
          QMessageBox::Cancel },
        { ButtonSet::AbortRetryIgnore, PromptButton::Retry,
          QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Retry,
          QMessageBox::Abort },
        { PromptButton::Yes | PromptButton::YesToAll | PromptButton::No | PromptButton::NoToAll,
          PromptButton::Cancel /* not offered: the first one */,
          QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll,
          QMessageBox::Yes, QMessageBox::No },
    };
    // The tags and the line break must reach the user literally. With Qt's automatic format
    // detection the "<b>" could be taken for rich text.
    const QString text = "The list of the files is not yet complete <b>(loading)</b>.\nGo on?";
    for (const Case& c : cases) {
        const auto box = Platform::QtPrompts::BuildMessageBox("Corvella", text, PromptIcon::Warning,
                                                              c.buttons, c.defaultButton);
        EXPECT_EQ(box->windowTitle(), "Corvella");
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->standardButtons(), c.qtButtons);
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->standardButton(box->defaultButton()), c.qtDefault);
        ASSERT_NE(box->escapeButton(), nullptr);
        EXPECT_EQ(box->standardButton(box->escapeButton()), c.qtEscape);
    }

    // An empty caption shows the application's name; an error box has the critical icon.
    const auto box = Platform::QtPrompts::BuildMessageBox("", "x", PromptIcon::Error, ButtonSet::Ok,
                                                          PromptButton::None);
    EXPECT_EQ(box->windowTitle(), QGuiApplication::applicationDisplayName());
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    // The counterpart to the checks below: the flag must not be set when no window on top is
    // active.
    EXPECT_FALSE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // Raised from a window that stays on top, the box stays on top too, or it would be hidden.
    QWidget onTop(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    onTop.show();
    onTop.activateWindow();
    // Activation arrives as an event some time after the request, so events are processed until it
    // does, for 200 rounds of at most 10 ms each, about two seconds.
    for (int i = 0; i < 200 && QApplication::activeWindow() != &onTop; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Without an active window on top, the checks below would fail for a reason that has nothing
    // to do with the prompts.
    ASSERT_EQ(QApplication::activeWindow(), &onTop);
    const auto above = Platform::QtPrompts::BuildMessageBox("", "x", PromptIcon::Warning,
                                                            ButtonSet::Ok, PromptButton::None);
    EXPECT_TRUE(above->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Platform::QtPrompts::BuildTextQuery("", "Name:", "")
                    ->windowFlags()
                    .testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Platform::QtPrompts::BuildFileDialog(PromptKind::Folder, {})
                    ->windowFlags()
                    .testFlag(Qt::WindowStaysOnTopHint));
}

TEST(Prompts, QtPromptsReturnWhatTheUserDid)
{
    Platform::QtPrompts qt;

    // Set up before Ask, which does not return until the box is closed.
    OnNextModal([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(qt.Ask("Corvella", "Proceed?", PromptIcon::Question, ButtonSet::YesNoCancel),
              PromptButton::No);

    // Closed without a choice: the box's cancel answer.
    OnNextModal([](QWidget* w) { w->close(); });
    EXPECT_EQ(qt.Ask("Corvella", "Proceed?", PromptIcon::Question, ButtonSet::YesNoCancel),
              PromptButton::Cancel);

    // The label is copied out while the dialog is open. Capturing by reference is fine here,
    // because the action runs during QueryText, within the life of this variable.
    QString shownLabel;
    OnNextModal([&shownLabel](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        shownLabel = dialog->labelText();
        EXPECT_EQ(dialog->textValue(), "NewPreset");
        dialog->setTextValue("Summer 2024");
        dialog->accept();
    });
    EXPECT_EQ(qt.QueryText("Enter Name", "Preset name", "NewPreset"), QString("Summer 2024"));
    EXPECT_EQ(shownLabel, "Preset name");

    // Rejecting gives no value even though the field still holds the proposed text.
    OnNextModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(qt.QueryText("Enter Name", "Preset name", "NewPreset"), std::nullopt);
}

TEST(Prompts, QtRefusesOffTheMainThread)
{
    Platform::QtPrompts qt;
    // The starting values differ from the expected ones, so the test also fails if the worker
    // never assigns them.
    PromptButton answer = PromptButton::Yes;
    std::optional<QString> text = QString("x");
    Platform::WorkerThread worker;
    // The worker writes to local variables through references, so it must be waited for before
    // they are read or go out of scope.
    ASSERT_TRUE(worker.Start([&] {
        answer = qt.Ask("Corvella", "Proceed?", PromptIcon::Question, ButtonSet::YesNo);
        text = qt.QueryText("Enter Name", "", "NewPreset");
    }));
    ASSERT_TRUE(worker.Wait(10s));
    // Off the main thread no dialog may be shown, so the caller gets the same answers as for a
    // cancelled prompt: No for a Yes/No box and no text.
    EXPECT_EQ(answer, PromptButton::No);
    EXPECT_EQ(text, std::nullopt);
}

TEST(Prompts, ClassicFileFiltersBecomeQtFilters)
{
    // The classic form alternates description and patterns, separated by "|". Patterns go from ";"
    // to blanks, and filters are joined with ";;", so the four pieces of the third row make two
    // filters. An empty pattern becomes "*", which matches everything.
    const std::pair<QString, QString> cases[] = {
        { "", "" },
        { "Corvella Ini Settings|*.cvi", "Corvella Ini Settings (*.cvi)" },
        { "Pictures|*.jpg;*.jpeg|All files|*.*", "Pictures (*.jpg *.jpeg);;All files (*.*)" },
        { "Odd|", "Odd (*)" },
    };
    for (const auto& [classic, qt] : cases)
        EXPECT_EQ(Platform::QtFileFilter(classic), qt) << classic.toStdString();
}

TEST(Prompts, QtFileDialogsAreBuiltAsAsked)
{
#if defined(__SANITIZE_THREAD__)
    // A file dialog starts Qt's file-information thread, whose locks ThreadSanitizer cannot see.
    GTEST_SKIP() << "Qt's file dialog thread is not instrumented";
#endif
    const Platform::FileDialogOptions options { "Export", "/tmp", "Corvella Ini Settings|*.cvi",
                                                "cvi", false };
    // The same options go to the save and the open dialog, so the differences checked below come
    // from the kind alone.
    const auto save = Platform::QtPrompts::BuildFileDialog(PromptKind::SaveFile, options);
    EXPECT_EQ(save->windowTitle(), "Export");
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->nameFilters(), QStringList { "Corvella Ini Settings (*.cvi)" });
    EXPECT_EQ(save->defaultSuffix(), "cvi");
    // Qt's option has the opposite sense: confirmOverwrite is false here, so DontConfirmOverwrite
    // must be set.
    EXPECT_TRUE(save->testOption(QFileDialog::DontConfirmOverwrite));

    const auto open = Platform::QtPrompts::BuildFileDialog(PromptKind::OpenFiles, options);
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    // ExistingFiles lets the user pick several files, which OpenFiles needs to return a list.
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFiles);

    const auto folder = Platform::QtPrompts::BuildFileDialog(PromptKind::Folder,
                                                             { "Pick", "/tmp", "", "", false });
    // Directory mode makes a folder the result, and ShowDirsOnly keeps files out of the view.
    EXPECT_EQ(folder->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(folder->testOption(QFileDialog::ShowDirsOnly));
}
