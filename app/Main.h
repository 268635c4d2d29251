#pragma once

// Corvella's main window.
//
// For now it holds what a running instance needs to take a command line handed over by a second
// start: the hand-over receiver, the parsing of the hand-over text and the resolution of its
// folder argument. The browse that a hand-over asks for is recorded (and announced through
// OnBrowseRequested) until the thumbnail view exists.

#include "CV_BusyGate.h"
#include "HandOver.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The name the running instance is found by (the window class of the main window).
inline const QString kMainFormClassName = QStringLiteral("TCV_MainForm");

// Splits a hand-over text into its pieces: a piece ends at a semicolon, a line break or the end;
// a quotation mark or apostrophe opens a stretch up to the same mark (or the end) in which
// semicolons and line breaks do not end the piece; the marks stay; empty pieces are dropped.
void ParseParamList(const QString& text, QStringList& target);

// Removes every leading and trailing `c` (runs of them) from `text`.
QString StripChar(const QString& text, QChar c);

// The hand-over text of a command line: each argument in quotation marks followed by ";".
QString BuildHandOverText(const QStringList& arguments);

// What a folder argument of the command line or of a hand-over comes to.
struct TCV_FolderArgument
{
    enum Kind : int { Folder, Ignored, Missing };
    Kind kind = Ignored;
    QString folder; // Folder: the folder as spelled on disk, with a trailing "/"
    QString message; // Missing: the message to show
};
TCV_FolderArgument ResolveFolderArgument(const QString& argument);

// The "DCIM" sub-folder of `folder` as spelled on disk (the case of A-Z ignored, as on camera
// cards), with a trailing "/"; empty when there is none.
QString FindDcimSubFolder(const QString& folder);

// What a hand-over browses: the folder's DCIM sub-folder when it has one, else the folder; with
// all sub-folders exactly when the last level of that is "DCIM" (the case of A-Z ignored).
struct TCV_BrowseRequest
{
    QString path;
    bool recursive = false;
};
TCV_BrowseRequest HandOverBrowseRequest(const QString& folder);

class TCV_MainForm : public QMainWindow
{
    Q_OBJECT
public:
    explicit TCV_MainForm(QWidget* parent = nullptr);
    ~TCV_MainForm() override;

    // The receiving end of a hand-over: brings the window to the front, keeps the arguments in
    // gForwardedParams and browses the first one (when the application is busy, once it is not).
    void WMCopyData(const QString& text);
    void BrowseForwardedParams();

    BusyGate& Busy() { return m_busy; }

    // Whether the hand-over receiver is listening.
    bool IsReceiving() const { return m_handOver.IsListening(); }

    // The last browse asked for by a hand-over.
    std::optional<TCV_BrowseRequest> RequestedBrowse() const { return m_requestedBrowse; }
    std::function<void(TCV_MainForm* sender, const TCV_BrowseRequest& request)> OnBrowseRequested;

private:
    Platform::HandOverServer m_handOver;
    BusyGate m_busy;
    std::optional<TCV_BrowseRequest> m_requestedBrowse;
};
