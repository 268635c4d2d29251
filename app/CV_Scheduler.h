#pragma once

// The change scheduler: typed edits store their text in the observer at once without an event
// and mark their window as pending here; the next tick of a 3500 ms timer raises one change for
// every keystroke typed meanwhile, so the import preview is rebuilt once per pause in typing.
//
// Main thread only; the timer is an event-loop timer, so a tick never interrupts a handler.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class BusyGate;
class TCV_Observer_Scheduler;

using TCV_SchedulerEvent = std::function<void(TCV_Observer_Scheduler* Sender)>;

class TCV_Observer_Scheduler : public QObject
{
    Q_OBJECT

public:
    static constexpr int TimerInterval = 3500; // ms

    // The timer runs from here until destruction.
    explicit TCV_Observer_Scheduler(QObject* owner = nullptr);
    ~TCV_Observer_Scheduler() override;

    // Marks a change as pending, made in `sender` (a window or a frame); a later call before the
    // tick replaces the sender.
    void ReadyToFire(QWidget* sender);
    // The window or frame that marked the last pending change; null once it is destroyed, so a
    // handler never touches a frame that is gone.
    QWidget* Sender() const { return fSender.data(); }
    bool CanFire() const { return fCanFire; }

    // While the gate is set (a long operation runs) a tick leaves the pending change for the
    // first tick after it ends. Null: no gate.
    void SetBusyGate(BusyGate* gate) { fBusyGate = gate; }

    // The tick: nothing pending, nothing happens; else the pending mark is cleared, OnTiming is
    // raised (when set; otherwise the change is dropped) and the focus goes back to the form of
    // the sender (the sender itself when it is a visible window; the window that holds a visible
    // frame as its direct child; nothing for a frame docked in a panel).
    void DoTiming();

    const QTimer& Timer() const { return fTimer; }

    TCV_SchedulerEvent OnTiming;

private:
    void TimerTick() { DoTiming(); }

    QTimer fTimer;
    QPointer<QWidget> fSender;
    bool fCanFire = false;
    BusyGate* fBusyGate = nullptr;
};
