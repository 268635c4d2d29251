/*
 * Folds the changes marked through ReadyToFire into one OnTiming call at a timer tick, after which
 * DoTiming gives the focus back to the sender's window.
 */
#include "CV_Scheduler.h"

#include "CV_BusyGate.h"

TCV_Observer_Scheduler::TCV_Observer_Scheduler(QObject* owner)
    : QObject(owner)
{
    fTimer.setInterval(TimerInterval);
    fTimer.setTimerType(Qt::CoarseTimer);
    connect(&fTimer, &QTimer::timeout, this, &TCV_Observer_Scheduler::TimerTick);
    fTimer.start();
}

TCV_Observer_Scheduler::~TCV_Observer_Scheduler()
{
    fTimer.stop();
}

void TCV_Observer_Scheduler::ReadyToFire(QWidget* sender)
{
    fCanFire = true;
    fSender = sender;
}

void TCV_Observer_Scheduler::DoTiming()
{
    if (!fCanFire)
        return;
    if (fBusyGate && fBusyGate->IsBusy())
        return; // deferred to the first tick after the operation
    // Cleared before the handler runs, so a change marked from inside OnTiming stays pending for a
    // later tick.
    fCanFire = false;
    if (!OnTiming)
        return;
    OnTiming(this);

    QWidget* sender = fSender.data(); // the handler may have freed it
    if (!sender || !sender->isVisible())
        return;
    if (sender->isWindow()) {
        sender->activateWindow();
    } else if (QWidget* parent = sender->parentWidget(); parent && parent->isWindow()) {
        parent->activateWindow();
    }
}
