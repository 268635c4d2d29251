/*
 * Keeps the state that file operations on one browser's thumbs share: a counter that doubles as
 * the abort flag, default rename rules, reference dates and an internal cut and copy list. Loaded
 * connects the system clipboard's change signal to ClipboardChanged, which brings the internal
 * list in line with it. PutOwnFilesOnClipboard tags its data with a per-object token, so that
 * ClipboardChanged can tell this processor's own data from foreign data. Operations bracket their
 * loops with BeginProcess and EndProcess and report through DoProgress.
 */
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"

#include "KVRComps_ThumbsBrowser.h"

#include "Clipboard.h"
#include "Numeric.h"
#include "Paths.h"
#include "Prompts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

TThumbsBrowserShellProcessor::TThumbsBrowserShellProcessor(QObject* owner)
    : QObject(owner)
    , fClipboard_Rcd(std::make_unique<TTB_Shell_ClipboardRecord>())
    , fClipboardToken(QUuid::createUuid())
{
    fWiaImportJpegQuality = wtq_Png;
    // Read once, so that the three reference dates are exactly equal.
    const TDateTime now = Platform::Now();
    Compare_Date = now;
    Compare_DateRange_Start = now;
    Compare_DateRange_End = now;
    MinExifYear = 1970;
    SetDefaultFormat_RenameFile(TB_DefaultFileRenameFormat());
    SetDefaultFormat_RenameFolder(TB_DefaultFolderRenameFormat());
    FSaveParametersDefault = TTB_Shell_SaveParameters();
    SaveParameters = FSaveParametersDefault;
    fInProcessCtr = 0;
}

TThumbsBrowserShellProcessor::~TThumbsBrowserShellProcessor() = default;

// The flag is set before the event is raised, so a handler that calls Loaded again returns at
// once.
void TThumbsBrowserShellProcessor::Loaded()
{
    if (fLoaded)
        return;
    fLoaded = true;
    if (QClipboard* clip = QGuiApplication::clipboard())
        connect(clip, &QClipboard::dataChanged, this,
                &TThumbsBrowserShellProcessor::ClipboardChanged);
    if (OnClipBoardChanged)
        OnClipBoardChanged(this, fClipboard_Rcd->HasFiles());
}

TThumbsBrowser* TThumbsBrowserShellProcessor::AttachedBrowser() const
{
    return fattachedBrowser.data();
}

// Only the link changes: clipboard changes ignored while no browser was attached are not caught up
// here.
void TThumbsBrowserShellProcessor::SetAttachedBrowser(TThumbsBrowser* browser)
{
    fattachedBrowser = browser;
}

bool TThumbsBrowserShellProcessor::CheckAttachedBrowser(bool bReport) const
{
    if (fattachedBrowser)
        return true;
    if (bReport)
        Platform::CurrentPrompts().Message(QString(),
                                           QStringLiteral("Attached Browser not assigned"),
                                           Platform::PromptIcon::Warning);
    return false;
}

// Calls may nest, but an abort does not survive a nested start: -1 becomes 0, then 1.
void TThumbsBrowserShellProcessor::BeginProcess()
{
    if (fInProcessCtr < 0)
        fInProcessCtr = 0;
    ++fInProcessCtr;
}

// An aborted counter stays at -1. For example, two nested starts give 2, an abort gives -1, and
// both ends leave it there for the caller to see.
void TThumbsBrowserShellProcessor::EndProcess()
{
    if (fInProcessCtr > 0)
        --fInProcessCtr;
}

// Clearing an abort gives 0, not the nesting depth before it; a running count is left alone by
// false.
void TThumbsBrowserShellProcessor::SetAborted(bool value)
{
    if (value)
        fInProcessCtr = -1;
    else if (fInProcessCtr < 0)
        fInProcessCtr = 0;
}

void TThumbsBrowserShellProcessor::DoProgress(int per, const QString& caption)
{
    if (OnProgress)
        OnProgress(this, per, caption);
}

int TThumbsBrowserShellProcessor::ProgressPercent(int i, int n)
{
    if (n < 1)
        return 100;
    // Doubles avoid integer division: item 1 of 4 gives 2.0 / 4.0 * 100 = 50, where integers would
    // give 0.
    return TB_Round((double(i) + 1.0) / double(n) * 100.0);
}

// A DateFormat of "yyyy?mm?dd" with Sep_Date "-" becomes "yyyy-mm-dd". The placeholders are then
// gone, so changing the separator of a resolved rule no longer alters its pattern.
TTB_Shell_FileRenameFormat
TThumbsBrowserShellProcessor::ResolveSeparators(const TTB_Shell_FileRenameFormat& value)
{
    TTB_Shell_FileRenameFormat r = value;
    r.DateFormat.replace(QLatin1Char('?'), Platform::CleanNamePart(value.Sep_Date));
    r.TimeFormat.replace(QLatin1Char('?'), Platform::CleanNamePart(value.Sep_Time));
    return r;
}

TTB_Shell_FolderRenameFormat
TThumbsBrowserShellProcessor::ResolveSeparators(const TTB_Shell_FolderRenameFormat& value)
{
    TTB_Shell_FolderRenameFormat r = value;
    r.DateFormat.replace(QLatin1Char('?'), Platform::CleanNamePart(value.Sep_Date));
    return r;
}

void TThumbsBrowserShellProcessor::SetDefaultFormat_RenameFile(
    const TTB_Shell_FileRenameFormat& theValue)
{
    fDefaultFormat_FileRename = ResolveSeparators(theValue);
}

void TThumbsBrowserShellProcessor::SetDefaultFormat_RenameFolder(
    const TTB_Shell_FolderRenameFormat& theValue)
{
    fDefaultFormat_FolderRename = ResolveSeparators(theValue);
}

// ---- Clipboard ------------------------------------------------------------------------------

bool TThumbsBrowserShellProcessor::IsOwnClipboardData(const QMimeData* data) const
{
    if (!data || !data->hasFormat(QString::fromLatin1(TB_ShellProcessorClipboardMime)))
        return false;
    return data->data(QString::fromLatin1(TB_ShellProcessorClipboardMime))
        == fClipboardToken.toByteArray(QUuid::WithoutBraces);
}

bool TThumbsBrowserShellProcessor::PutOwnFilesOnClipboard(const QStringList& files, bool cut)
{
    QClipboard* clip = QGuiApplication::clipboard();
    if (!clip)
        return false;
    std::unique_ptr<QMimeData> data = Platform::MakeFileListMimeData(files, cut);
    if (!data)
        return false;
    data->setData(QString::fromLatin1(TB_ShellProcessorClipboardMime),
                  fClipboardToken.toByteArray(QUuid::WithoutBraces));
    // Must come before setMimeData, which can signal the change before it returns;
    // ClipboardChanged ends this mode.
    fClipboard_Rcd->SetInternalMode();
    // The clipboard takes ownership of the data, hence the release.
    clip->setMimeData(data.release());
    return true;
}

void TThumbsBrowserShellProcessor::ClipboardChanged()
{
    // Without a browser nothing is tracked and nobody is told (no message on a clipboard change).
    if (!CheckAttachedBrowser(false))
        return;
    QClipboard* clip = QGuiApplication::clipboard();
    const QMimeData* data = clip ? clip->mimeData() : nullptr;
    if (IsOwnClipboardData(data)) {
        // Our own cut or copy: the internal list already holds it.
        fClipboard_Rcd->UnSetInternalMode();
    } else {
        fClipboard_Rcd->UnSetInternalMode();
        const Platform::ClipboardFiles files = Platform::ReadFileListMimeData(data);
        if (!files.files.isEmpty()) {
            if (files.isMove)
                fClipboard_Rcd->CutToClip(files.files);
            else
                fClipboard_Rcd->CopyToClip(files.files);
        } else {
            // Foreign content without files, such as copied text, also drops what was cut or
            // copied here earlier.
            fClipboard_Rcd->ClearClip();
        }
    }
    if (OnClipBoardChanged)
        OnClipBoardChanged(this, fClipboard_Rcd->HasFiles());
}
