/*
 * Checks where the text query's dialog ends up and what text it hands back. The placement and room
 * tests work on plain sizes and points, while the handler test moves a real widget. The last two
 * tests run the whole query, first against scripted answers, then with the Qt dialog on screen.
 * There a timer must be queued before the blocking call, because it acts from inside the dialog's
 * own event loop.
 */
#include "CV_InputQueries.h"

#include "Prompts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Platform;

TEST(InputQueries, PlacementKeepsTheDialogInsideTheRoom)
{
    const QSize dialog(188, 86);
    const QSize room = InputQueryRoom(false, {}, QSize(1920, 1080)); // 1920 x 1020
    const QPoint current(500, 400);
    // The type says which part of the dialog lies on the point, and the result is then held inside
    // the room. Bottom right at 101, 201 gives 101 - 188 = -87, held at 0, and 201 - 86 = 115. A
    // kept axis takes the current coordinate unshifted: x stays 500, not 500 - 94.
    struct Case
    {
        QPoint point;
        TFocus_FormScreenPositionType type;
        QPoint expected;
    } cases[] = {
        { { 100, 200 }, sp_TopLEft, { 100, 200 } },
        { { 100, 200 }, sp_center, { 6, 157 } }, // 188/2 = 94, 86/2 = 43
        { { 101, 201 }, sp_BottomRight, { 0, 115 } },
        { { 1900, 1000 }, sp_TopLEft, { 1920 - 188, 1020 - 86 } },
        { { -50, -7 }, sp_TopLEft, { 0, 0 } },
        { { InputQuery_KeepAxis, 300 }, sp_center, { 500, 257 } },
        { { InputQuery_KeepAxis, InputQuery_KeepAxis }, sp_BottomRight, current },
    };
    for (const Case& c : cases)
        EXPECT_EQ(InputQueryPlacement(c.point, c.type, current, dialog, room), c.expected)
            << c.point.x() << "," << c.point.y() << " type " << int(c.type);
    // A dialog wider than the room ends at 0.
    EXPECT_EQ(InputQueryPlacement({ 10, 10 }, sp_TopLEft, current, QSize(3000, 50), room).x(), 0);
}

TEST(InputQueries, RoomIsTheMaximizedMainWindowOrTheScreen)
{
    // A maximized window gives its own size less 10 in height, 900 - 10 = 890; otherwise the
    // screen counts, less 60: 1080 - 60 = 1020.
    EXPECT_EQ(InputQueryRoom(true, QSize(1600, 900), QSize(1920, 1080)), QSize(1600, 890));
    EXPECT_EQ(InputQueryRoom(false, QSize(1600, 900), QSize(1920, 1080)), QSize(1920, 1020));
    const QSize dialog(188, 86);
    EXPECT_EQ(InputQueryPlacement({ 10, 880 }, sp_TopLEft, {}, dialog,
                                  InputQueryRoom(true, QSize(1600, 900), QSize(1920, 1080))),
              QPoint(10, 890 - 86));
}

TEST(InputQueries, HandlerMovesAFormWhenItIsShown)
{
    QWidget form;
    form.resize(188, 86);
    SetModalFormScreenPos(&form, QPoint(40, 50), sp_TopLEft);
    form.show();
    EXPECT_EQ(form.pos(), QPoint(40, 50));
    QWidget child(&form);
    // The position differs from the child's 0, 0, so a wrongly made move would show.
    InputQueryModalHandler().ScreenPos = QPoint(300, 300);
    InputQueryModalHandler().HandleModalFormActivate(&child); // not a window: nothing happens
    EXPECT_EQ(child.pos(), QPoint(0, 0));
    InputQueryModalHandler().HandleModalFormActivate(nullptr);
}

TEST(InputQueries, ConfirmGivesTheTextCancelKeepsTheProposal)
{
    ScriptedPrompts script;
    ScopedPrompts scope(script);
    script.AnswerText("Holidays").AnswerCancel();

    TInputTextQueryOptions options { "NewPreset", "Enter Name", "" };
    EXPECT_TRUE(InputTextQuery(options, QPoint(10, 10), sp_TopLEft));
    EXPECT_EQ(options.Text, "Holidays");
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].kind, PromptKind::TextQuery);
    EXPECT_EQ(script.Asked()[0].caption, "Enter Name");
    EXPECT_EQ(script.Asked()[0].value, "NewPreset");

    // The first query wrote "Holidays" into the options, so the proposal is set again before the
    // cancelled one.
    options.Text = "NewPreset";
    EXPECT_FALSE(InputTextQuery(options, QPoint(10, 10), sp_TopLEft));
    EXPECT_EQ(options.Text, "NewPreset");
    EXPECT_TRUE(script.Clean());
}

TEST(InputQueries, QtDialogIsPlacedAndClosingItCancels)
{
    // No scripted prompts: the program's own dialog runs; a timer plays the user.
    struct Seen
    {
        QPoint pos;
        bool cancelVisible = true;
        QString okText;
    } seen;
    auto play = [&seen](bool confirm) {
        QTimer::singleShot(0, [&seen, confirm] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            seen.pos = dialog->pos();
            if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
                // Visibility is read while the dialog is still open, since a closed dialog's
                // buttons are not visible either.
                seen.cancelVisible = box->button(QDialogButtonBox::Cancel)->isVisible();
                seen.okText = box->button(QDialogButtonBox::Ok)->text();
            }
            if (confirm) {
                dialog->setTextValue("Typed");
                dialog->accept();
            } else {
                dialog->close();
            }
        });
    };
    TInputTextQueryOptions options { "NewPreset", "Enter Name", "" };
    play(false);
    EXPECT_FALSE(InputTextQuery(options, QPoint(30, 40), sp_TopLEft));
    EXPECT_EQ(options.Text, "NewPreset");
    EXPECT_EQ(seen.pos, QPoint(30, 40));
    EXPECT_FALSE(seen.cancelVisible);
    EXPECT_EQ(seen.okText, "Ok");

    play(true);
    // Only y is compared afterwards, because the kept x depends on where the dialog first appears.
    EXPECT_TRUE(InputTextQuery(options, QPoint(InputQuery_KeepAxis, 40), sp_TopLEft));
    EXPECT_EQ(options.Text, "Typed");
    EXPECT_EQ(seen.pos.y(), 40);
}
