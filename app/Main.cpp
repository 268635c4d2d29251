#include "Main.h"

#include "CV_Program.h"
#include "CV_Utils.h"
#include "Paths.h"
#include "Prompts.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {

const QChar kQuote = QLatin1Char('"');
const QChar kSemicolon = QLatin1Char(';');

bool IsLineBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

} // namespace

void ParseParamList(const QString& text, QStringList& target)
{
    target.clear();
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && IsLineBreak(text[i]))
            ++i;
        QString piece;
        while (i < n && text[i] != kSemicolon && !IsLineBreak(text[i])) {
            const QChar c = text[i];
            if (c == kQuote || c == QLatin1Char('\'')) {
                const qsizetype close = text.indexOf(c, i + 1);
                const qsizetype end = close < 0 ? n : close + 1;
                piece += text.mid(i, end - i);
                i = end;
            } else {
                piece += c;
                ++i;
            }
        }
        if (i < n && text[i] == kSemicolon)
            ++i;
        if (!piece.isEmpty())
            target.append(piece);
    }
}

QString StripChar(const QString& text, QChar c)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == c)
        ++first;
    while (last > first && text[last - 1] == c)
        --last;
    return text.mid(first, last - first);
}

QString BuildHandOverText(const QStringList& arguments)
{
    QString text;
    for (const QString& argument : arguments)
        text += kQuote + argument + kQuote + kSemicolon;
    return text;
}

TCV_FolderArgument ResolveFolderArgument(const QString& argument)
{
    TCV_FolderArgument result;
    if (argument.isEmpty())
        return result;
    const QString full = QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
    QString folder;
    if (QFileInfo(full).isDir()) {
        folder = Platform::IncludeTrailingSlash(full);
    } else {
        try {
            folder = Platform::IncludeTrailingSlash(GetTrueCasePath(full));
        } catch (const std::exception&) {
            result.kind = TCV_FolderArgument::Missing;
            result.message = QStringLiteral("Path %1 does not exist!").arg(Platform::ExcludeTrailingSlash(full));
            return result;
        }
    }
    if (!QFileInfo(folder).isDir())
        return result; // an existing file, or something else that is no folder
    result.kind = TCV_FolderArgument::Folder;
    result.folder = folder;
    return result;
}

QString FindDcimSubFolder(const QString& folder)
{
    const QString exact = Platform::IncludeTrailingSlash(folder) + QStringLiteral("DCIM");
    if (QFileInfo(exact).isDir())
        return Platform::IncludeTrailingSlash(exact);
    const QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& entry : entries) {
        if (Platform::AsciiEqualNoCase(entry, QStringLiteral("DCIM")))
            return Platform::IncludeTrailingSlash(Platform::IncludeTrailingSlash(folder) + entry);
    }
    return {};
}

TCV_BrowseRequest HandOverBrowseRequest(const QString& folder)
{
    TCV_BrowseRequest request;
    const QString dcim = FindDcimSubFolder(folder);
    request.path = dcim.isEmpty() ? Platform::IncludeTrailingSlash(folder) : dcim;
    const QString last = Platform::ExtractFileName(Platform::ExcludeTrailingSlash(request.path));
    request.recursive = Platform::AsciiEqualNoCase(last, QStringLiteral("DCIM"));
    return request;
}

TCV_MainForm::TCV_MainForm(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(kMainFormClassName);
    setWindowTitle(QStringLiteral("Corvella"));
    m_handOver.OnReceived = [this](const QString& text) { WMCopyData(text); };
    // Only the holder of the single-instance lock makes this window, so a socket left by a dead
    // instance may go.
    m_handOver.Listen(kMainFormClassName, true);
}

TCV_MainForm::~TCV_MainForm() = default;

void TCV_MainForm::WMCopyData(const QString& text)
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();

    ParseParamList(text, gForwardedParams);
    for (QString& param : gForwardedParams)
        param = StripChar(param, kQuote);
    // During an import the source must not change: the newest hand-over waits for its end.
    m_busy.WhenOpen(QStringLiteral("hand-over"), [this] { BrowseForwardedParams(); });
}

void TCV_MainForm::BrowseForwardedParams()
{
    if (gForwardedParams.isEmpty())
        return;
    const TCV_FolderArgument argument = ResolveFolderArgument(gForwardedParams.first());
    if (argument.kind == TCV_FolderArgument::Missing) {
        Platform::CurrentPrompts().Message(QString(), argument.message, Platform::PromptIcon::Error);
        return;
    }
    if (argument.kind != TCV_FolderArgument::Folder)
        return;
    m_requestedBrowse = HandOverBrowseRequest(argument.folder);
    if (OnBrowseRequested)
        OnBrowseRequested(this, *m_requestedBrowse);
}
