#pragma once

// Corvella's start and end: the start-up of the modules in their fixed order, the single-instance
// test, the hand-over of the command line to a running instance, and the shut-down in reverse
// order.

#include "SingleInstance.h"

#include <QString>
#include <QStringList>

#include <memory>

// The name of the single-instance lock.
inline const QString kCorvellaMutexName = QStringLiteral("{76CE1321-5D11-4E05-8C42-49F58EDFBA45}");

// The text shown when another instance holds the lock but its window does not answer.
inline const QString kStaleInstanceMessage = QStringLiteral(
    "A previous instance of Corvella was not closed properly. Please remove the process from the "
    "Windows Task List");

// The single-instance lock held by the first instance; empty until it takes it.
extern std::unique_ptr<Platform::SingleInstance> gMutexHandle;
// The arguments of the last hand-over.
extern QStringList gForwardedParams;

// How long a second start waits for the running instance's window to answer.
inline constexpr int kInstanceAnswerTimeoutMs = 5000;

// The start-up of every module, in order; and their shut-down, in the reverse order.
void ModulesStartUp();
void ModulesShutDown();

// The single-instance test: true when another live instance holds the lock (showing the
// stale-instance message when its window does not answer and "Last Process ID" is present);
// false when this process took the lock (and wrote its process id to "Last Process ID").
bool InstanceAlreadyRunning();

// Sends the command line (arguments made absolute) to the running instance and waits for it to
// be handled; with no arguments nothing is sent.
void SendParamsToRunningInstance(const QStringList& arguments);

// The whole program: what main() runs, with main()'s own argc and argv (the application object
// takes them; the arguments after the program's name are the command line).
int RunCorvella(int& argc, char** argv);
