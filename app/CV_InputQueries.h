#pragma once

// A small modal query for one line of text, placed at a given point of the screen (just under
// the tool bar whose button opened it) and kept inside the screen, or inside the main window when
// that is maximized. Used to name a new preset.
//
// The query goes through the program's prompts (Platform::CurrentPrompts()), so that tests answer
// it from a script; with the Qt prompts the dialog is placed by the modal handler below. The
// placement itself is a pure routine (InputQueryPlacement): some window systems (Wayland) ignore
// where a program moves its top-level windows, and then only the computed point is known.

#include "Numeric.h"

#include <QPoint>
#include <QSize>
#include <QString>

class QObject;
class QWidget;

struct TInputTextQueryOptions
{
    QString Text; // the proposed value in, the entered value out
    QString Caption; // the dialog's title
    QString ValueCaption; // the line above the edit box
};

// Which point of the dialog is placed at the given screen point.
enum TFocus_FormScreenPositionType : int { sp_TopLEft, sp_center, sp_BottomRight };
CV_ENUM_LAST(TFocus_FormScreenPositionType, sp_BottomRight);

// A coordinate of this value leaves that axis where the dialog's own placement put it.
inline constexpr int InputQuery_KeepAxis = -1234;

// The room the dialog must stay in: the maximized main window's width and height minus 10,
// otherwise the screen's width and height minus 60.
QSize InputQueryRoom(bool mainWindowMaximized, QSize mainWindowSize, QSize screenSize);

// Where the dialog's top-left corner goes: per axis (unless the point's coordinate is
// InputQuery_KeepAxis, which keeps `current`), the point less half the dialog's size (sp_center,
// halved toward zero) or the whole size (sp_BottomRight), then lowered to room - size when above
// it and raised to 0 when below it.
QPoint InputQueryPlacement(QPoint screenPos, TFocus_FormScreenPositionType type, QPoint current,
                           QSize dialogSize, QSize room);

// Places a modal dialog each time it is activated. One instance serves the whole program
// (InputQueryModalHandler()).
class TInputQueryModalHandler
{
public:
    QPoint ScreenPos { InputQuery_KeepAxis, InputQuery_KeepAxis };
    TFocus_FormScreenPositionType ScreenPosType = sp_TopLEft;

    // Moves the sender by InputQueryPlacement; nothing when the sender is not a window.
    void HandleModalFormActivate(QObject* sender);
};

TInputQueryModalHandler& InputQueryModalHandler();

// Stores the point and type in the global handler and has it place `form` whenever the form is
// shown or activated.
void SetModalFormScreenPos(QWidget* form, QPoint screenPoint, TFocus_FormScreenPositionType type);

// Shows the query modally (one at a time, main thread only). True when the user confirmed: then
// options.Text holds the entered text; false otherwise, with options.Text unchanged.
bool InputTextQuery(TInputTextQueryOptions& options, QPoint screenPoint,
                    TFocus_FormScreenPositionType type);
