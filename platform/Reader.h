#pragma once

// Reading outside files apart. The readers of libraries that cannot be stopped from outside, or
// whose memory cannot be bounded (LibRaw for camera RAW files, Qt's image plug-ins for every
// format but JPEG, PNG, TIFF and JPEG 2000), run in helper processes of ours: the program
// CV_reader, installed beside the running one. The imaging calls (Imaging.h) hand such reads to
// the helpers by themselves; callers see the same results as before, or an error.
//
// - A pool of helpers: a read borrows an idle helper or starts one; after the read the helper
//   waits for the next one, and leaves by itself once it has had nothing to do for a while. At
//   most one helper a core reads at a time (a read waits for one to come back), reads that seem
//   stuck not counted.
// - Each helper runs with an address-space limit and under a time limit per read. A helper that
//   passes the time limit, whose read is cancelled, or that dies is killed (SIGKILL), reaped and
//   replaced by a fresh one for the next read; the read gives an error.
// - Each helper drops the rights it does not need as far as the system allows: it cannot open a
//   socket, open a file for writing, make, remove or rename files, start programs or signal
//   other processes, and it may write no core file.
// - Its answers are checked like any outside data: sizes against the frame, pictures against the
//   read's pixel limit.

#include <QString>

#include <chrono>
#include <functional>
#include <vector>

#include <sys/types.h>

namespace Platform {

// How long one read in a helper may run before the helper is killed.
inline constexpr std::chrono::milliseconds DefaultReaderTimeLimit { std::chrono::seconds(30) };
std::chrono::milliseconds ReaderTimeLimit();
void SetReaderTimeLimit(std::chrono::milliseconds limit);

// The address space a helper may map. The largest picture the pixel limit lets through
// (DefaultMaxImagePixels at 4 bytes a pixel: 2 GB) must fit twice (the decoder's buffer and a
// converted copy, or LibRaw's working buffers for a sensor of that size), besides the program, its
// libraries and the decoders' own tables: 6 GiB.
inline constexpr qint64 ReaderAddressSpaceLimit = qint64(6) << 30;

// How long a new helper may take to start, before the time limit of its first read begins.
inline constexpr std::chrono::seconds ReaderStartLimit { 10 };

// How long an idle helper waits for its next read before it leaves.
inline constexpr std::chrono::seconds ReaderIdleExit { 20 };

// The program's file name, looked for in the folder of the running program.
QString ReaderProgramPath();

// ---- Tests ------------------------------------------------------------------------------------

// What a test makes a helper do with a read in place of the read itself.
enum class ReaderTestHook : int {
    None,
    Hang, // runs for ever (a reader in a loop)
    Abort, // dies on a signal
    Lie, // answers with a picture far larger than its bytes
};
// Asked for each read handed to a helper, with the file's path (empty for bytes). Process-wide;
// tests set it and clear it (an empty function).
void SetReaderTestHook(std::function<ReaderTestHook(const QString& path)> hook);

struct ReaderPoolState
{
    int started = 0; // helpers started since the process began
    // Helpers that failed a read: killed for a limit, a cancel or a damaged answer, or died.
    std::vector<pid_t> failed;
    std::vector<pid_t> live; // helpers that exist now, idle or reading
};
ReaderPoolState ReaderPoolStateNow();

// What a helper could do: the steps of dropping rights that took, and what it then tried.
struct ReaderRights
{
    bool answered = false; // false: no helper could be asked
    bool addressLimit = false; // its address space is limited
    bool filter = false; // the system-call filter is in place
    bool socketRefused = false; // opening a socket failed
    bool writeRefused = false; // opening `path` for writing failed
    bool readAllowed = false; // opening `path` for reading worked
};
// Asks a helper what it may do, trying to open `path` (an existing file) for reading and for
// writing; the file is not changed.
ReaderRights ProbeReaderRights(const QString& path);

// ---- The helper -------------------------------------------------------------------------------

// The helper program's whole work: drops its rights, then answers reads on its standard input
// and output until the other end closes or it has been idle for ReaderIdleExit. Never returns.
[[noreturn]] void RunReaderProcess();

} // namespace Platform
