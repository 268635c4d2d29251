/*
 * Asks for one line of text and keeps the dialog inside the room it is allowed. InputTextQuery
 * either asks the prompts directly or, with the Qt prompts, builds a dialog and hands it to
 * SetModalFormScreenPos, which stores the point in the single global handler and hangs an event
 * filter on the dialog. When the dialog is shown or activated, the filter calls the handler, which
 * works out the room and moves the dialog. The handler's point and type are shared, so the latest
 * call decides for every form that carries the filter.
 */
#include "CV_InputQueries.h"

#include "Prompts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWidget>

namespace {

// Centred at 950 with size 200 in a room of 1000, the result is 850, then lowered to 800. The test
// against 0 has to come last: size 400 in a room of 300 gives -100, which becomes 0, so the
// top-left corner stays visible.
int PlaceAxis(int point, int size, int room, TFocus_FormScreenPositionType type, int current)
{
    // Returns before the limits are applied, so a kept coordinate may lie outside the room.
    if (point == InputQuery_KeepAxis)
        return current;
    int v = point;
    if (type == sp_center)
        v -= size / 2;
    else if (type == sp_BottomRight)
        v -= size;
    if (v > room - size)
        v = room - size;
    if (v < 0)
        v = 0;
    return v;
}

QMainWindow* ProgramMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* main = qobject_cast<QMainWindow*>(w); main && main->isVisible())
            return main;
    }
    return nullptr;
}

// Calls the global handler when its form is shown or activated.
class ActivationFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returns false so that the form still receives the event itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)
            InputQueryModalHandler().HandleModalFormActivate(watched);
        return false;
    }
};

// Set while a query is open: exec() runs an event loop, from which a second query could otherwise
// be started.
bool gQueryOpen = false;

} // namespace

QSize InputQueryRoom(bool mainWindowMaximized, QSize mainWindowSize, QSize screenSize)
{
    if (mainWindowMaximized)
        return QSize(mainWindowSize.width(), mainWindowSize.height() - 10);
    return QSize(screenSize.width(), screenSize.height() - 60);
}

QPoint InputQueryPlacement(QPoint screenPos, TFocus_FormScreenPositionType type, QPoint current,
                           QSize dialogSize, QSize room)
{
    return QPoint(PlaceAxis(screenPos.x(), dialogSize.width(), room.width(), type, current.x()),
                  PlaceAxis(screenPos.y(), dialogSize.height(), room.height(), type, current.y()));
}

void TInputQueryModalHandler::HandleModalFormActivate(QObject* sender)
{
    auto* form = qobject_cast<QWidget*>(sender);
    if (!form || !form->isWindow())
        return;
    // Without a screen the size stays 0 x 0, and each axis that is not kept ends at 0.
    QSize screen(0, 0);
    if (QScreen* s = form->screen() ? form->screen() : QGuiApplication::primaryScreen())
        screen = s->geometry().size();
    const QMainWindow* main = ProgramMainWindow();
    // A main window that is itself being placed is measured against the screen, not against its
    // own size.
    const bool maximized = main && main != form && main->isMaximized();
    const QSize room = InputQueryRoom(maximized, main ? main->size() : QSize(), screen);
    // pos() and move() count the window frame, so the size compared with the room includes it too.
    const QPoint place = InputQueryPlacement(ScreenPos, ScreenPosType, form->pos(),
                                             form->frameGeometry().size(), room);
    if (place != form->pos())
        form->move(place);
}

TInputQueryModalHandler& InputQueryModalHandler()
{
    static TInputQueryModalHandler handler;
    return handler;
}

void SetModalFormScreenPos(QWidget* form, QPoint screenPoint, TFocus_FormScreenPositionType type)
{
    InputQueryModalHandler().ScreenPos = screenPoint;
    InputQueryModalHandler().ScreenPosType = type;
    // The named direct child shows that the form already has its filter, so a repeated call only
    // changes the stored point. The form owns the filter and deletes it.
    const QString marker = QStringLiteral("CV_InputQueryPlacement");
    if (form && !form->findChild<QObject*>(marker, Qt::FindDirectChildrenOnly)) {
        auto* filter = new ActivationFilter(form);
        filter->setObjectName(marker);
        form->installEventFilter(filter);
    }
}

bool InputTextQuery(TInputTextQueryOptions& options, QPoint screenPoint,
                    TFocus_FormScreenPositionType type)
{
    if (gQueryOpen || !qApp || QThread::currentThread() != qApp->thread())
        return false;
    gQueryOpen = true;
    struct Reset
    {
        // Clears the flag on every way out, also when the dialog throws.
        ~Reset() { gQueryOpen = false; }
    } reset;

    Platform::Prompts& prompts = Platform::CurrentPrompts();
    std::optional<QString> entered;
    if (dynamic_cast<Platform::QtPrompts*>(&prompts)) {
        const std::unique_ptr<QInputDialog> dialog = Platform::QtPrompts::BuildTextQuery(
            options.Caption, options.ValueCaption, options.Text, ProgramMainWindow());
        // The query's own look: bold 12-point text, an "Ok" button and no cancel button (closing
        // the window cancels), kept above the other windows.
        QFont font = dialog->font();
        font.setBold(true);
        font.setPointSize(12);
        dialog->setFont(font);
        dialog->setOkButtonText(QStringLiteral("Ok"));
        if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
            if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel))
                cancel->hide();
        }
        // Done before the dialog is shown, because changing window flags hides a visible widget.
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        SetModalFormScreenPos(dialog.get(), screenPoint, type);
        if (dialog->exec() == QDialog::Accepted)
            entered = dialog->textValue();
    } else {
        entered = prompts.QueryText(options.Caption, options.ValueCaption, options.Text);
    }
    if (!entered)
        return false;
    // An empty text that was confirmed counts as an answer too; only a missing one means
    // cancelled.
    options.Text = *entered;
    return true;
}
