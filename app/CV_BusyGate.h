#pragma once

// The application's busy gate: set while a long operation (an import, an undo, a file operation
// with progress, a print, a preview build) runs and pumps events for its progress window. While it
// is set, commands that change the view or the source are disabled, and a command-line hand-over
// or the scheduler's tick waits until the operation ends.

#include <QString>
#include <functional>
#include <map>

class BusyGate
{
public:
    bool IsBusy() const { return m_depth > 0; }

    // Sets the gate for the lifetime of the scope (nests).
    class Scope
    {
    public:
        explicit Scope(BusyGate& gate);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        BusyGate& m_gate;
    };

    // Runs `action` now when the gate is open, else when it opens. A later deferral under the same
    // key replaces an earlier one that has not run yet (only the newest hand-over counts).
    void WhenOpen(const QString& key, std::function<void()> action);

    // Raised when the gate opens or closes (after the deferred actions ran, on opening).
    std::function<void(BusyGate* sender, bool busy)> OnChanged;

private:
    void Enter();
    void Leave();

    int m_depth = 0;
    std::map<QString, std::function<void()>> m_deferred;
};
