#include "CV_BusyGate.h"

BusyGate::Scope::Scope(BusyGate& gate)
    : m_gate(gate)
{
    m_gate.Enter();
}

BusyGate::Scope::~Scope()
{
    m_gate.Leave();
}

void BusyGate::Enter()
{
    if (m_depth++ == 0 && OnChanged)
        OnChanged(this, true);
}

void BusyGate::Leave()
{
    if (m_depth == 0 || --m_depth > 0)
        return;
    // A deferred action may set the gate again; what it defers then waits for the next opening.
    while (!m_deferred.empty() && m_depth == 0) {
        auto node = m_deferred.extract(m_deferred.begin());
        node.mapped()();
    }
    if (m_depth == 0 && OnChanged)
        OnChanged(this, false);
}

void BusyGate::WhenOpen(const QString& key, std::function<void()> action)
{
    if (!action)
        return;
    if (!IsBusy()) {
        action();
        return;
    }
    m_deferred[key] = std::move(action);
}
