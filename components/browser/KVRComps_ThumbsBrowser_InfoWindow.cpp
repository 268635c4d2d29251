// The browser's side of the picture information window: opening it for the selection or one
// thumb, placing it, following clicks, and what the browser does when the window saved, renamed
// or closes.

#include "KVRComps_ThumbsBrowser.h"

#include "Paths.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <optional>

namespace {

// Whether a shown window lies inside its screen, 10 pixels clear of the bottom edge.
bool InsideScreen(const QWidget* window, const QScreen* s)
{
    if (!s)
        return true;
    QRect frame = window->frameGeometry();
    frame.setBottom(frame.bottom() + 10);
    return s->availableGeometry().contains(frame);
}

} // namespace

TThumbsbrowser_InfoForm* TThumbsBrowser::EnsureInfoForm(QWidget* theEmbeddingPanel, bool& bCreated)
{
    bCreated = false;
    if (fThumbsbrowser_InfoForm)
        return fThumbsbrowser_InfoForm;
    TThumbsbrowser_InfoForm* form = nullptr;
    if (theEmbeddingPanel) {
        form = new TThumbsbrowser_InfoForm(theEmbeddingPanel, true);
        // Filling the panel.
        QLayout* layout = theEmbeddingPanel->layout();
        if (!layout) {
            layout = new QVBoxLayout(theEmbeddingPanel);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        layout->addWidget(form);
        FInfoFormEmbeddingPanel = theEmbeddingPanel;
    } else {
        form = new TThumbsbrowser_InfoForm(this, false);
        FInfoFormEmbeddingPanel = nullptr;
    }
    fThumbsbrowser_InfoForm = form;
    connect(form, &QObject::destroyed, this, [this](QObject* gone) { Notification(gone); });
    form->OnClose = [this](TThumbsbrowser_InfoForm* sender) { HandleInfoFormClose(sender); };
    form->OnSaveFileMetadata
        = [this](const QString& fileName) { HandleInfoFormSaveFileMetadata(fileName); };
    form->OnAcceptFilenameChange = [this](const QString& oldName, const QString& newName) {
        HandleInfoFormAcceptFilenameChange(oldName, newName);
    };
    bCreated = true;
    return form;
}

void TThumbsBrowser::PlaceInfoForm(const QPoint& offset)
{
    TThumbsbrowser_InfoForm* form = fThumbsbrowser_InfoForm;
    if (!form || FInfoFormEmbeddingPanel || FInfoFormOpened)
        return;
    QPoint pos = mapToGlobal(offset);
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s) {
        const QRect area = s->availableGeometry();
        // A window larger than the screen (a size remembered on a larger one) is made to fit.
        const QSize frameExtra = form->frameGeometry().size() - form->size();
        const QSize fits(std::min(form->width(), area.width() - frameExtra.width()),
                         std::min(form->height(), area.height() - 10 - frameExtra.height()));
        if (fits != form->size())
            form->resize(fits.expandedTo(form->minimumSize()));
        const int h = form->frameGeometry().height();
        const int w = form->frameGeometry().width();
        pos.setY(std::min(std::max(pos.y(), area.top()), area.top() + area.height() - h - 10));
        pos.setX(std::min(std::max(pos.x(), area.left()), area.left() + area.width() - w));
    }
    form->move(pos);
}

void TThumbsBrowser::InfoFormLaunched()
{
    FInfoFormOpened = true;
    if (OnInfoFormOpened)
        OnInfoFormOpened(this);
}

void TThumbsBrowser::ShowInfo(QWidget* theEmbeddingPanel)
{
    if (fSelectedThumbs.empty()) {
        ShowInfo(fLastClickedThumb, theEmbeddingPanel);
        return;
    }
    bool created = false;
    TThumbsbrowser_InfoForm* form = EnsureInfoForm(theEmbeddingPanel, created);
    // A new window takes its remembered size first: it is placed with that size.
    if (created)
        form->ApplyFormStatus(fInfoForm_Status);
    PlaceInfoForm(QPoint(0, 0));
    // The window copies what it shows of the thumbs; it keeps no link to them.
    if (!form->Launch_Multi(fSelectedThumbs, nullptr, nullptr, fMetaTags.get(),
                            fMetaData_Options.get(), OnMetadataVisibility))
        return;
    // Shown, the window has its frame: when that takes it past the screen's edge, it is placed
    // again with it.
    if (!InsideScreen(form, screen()))
        PlaceInfoForm(QPoint(0, 0));
    InfoFormLaunched();
}

void TThumbsBrowser::ShowInfo(TThumbEx* theThumb, QWidget* theEmbeddingPanel)
{
    if (ThumbsCount() == 0 || !theThumb || GetAbsoluteIdx(theThumb) < 0)
        return;
    const int idx = GetThumbIdx(theThumb);
    bool created = false;
    TThumbsbrowser_InfoForm* form = EnsureInfoForm(theEmbeddingPanel, created);
    if (created)
        form->ApplyFormStatus(fInfoForm_Status);
    std::optional<QPoint> offset;
    if (idx >= 0) {
        // Centred under the thumb.
        const QRect cell = RectThumb2Browser(idx);
        offset = QPoint(cell.left() + (int(theThumb->TotalWidth()) - form->width()) / 2,
                        cell.top() + int(theThumb->TotalHeight()));
        PlaceInfoForm(*offset);
    }
    if (!form->Launch_Single(theThumb, idx, nullptr, nullptr, fMetaTags.get(),
                             fMetaData_Options.get(), OnMetadataVisibility))
        return;
    if (offset && !InsideScreen(form, screen()))
        PlaceInfoForm(*offset); // with its frame, now that it is shown
    InfoFormLaunched();
}

void TThumbsBrowser::CloseInfo()
{
    if (fThumbsbrowser_InfoForm && FInfoFormOpened)
        fThumbsbrowser_InfoForm->close();
}

void TThumbsBrowser::InfoFollowClick(TThumbEx* clicked)
{
    if (!fThumbsbrowser_InfoForm)
        return;
    if (fSelectedThumbs.size() == 1 && fSelectedThumbs.front() == clicked)
        ShowInfo(clicked, FInfoFormEmbeddingPanel);
    else
        ShowInfo(FInfoFormEmbeddingPanel);
}

void TThumbsBrowser::HandleInfoFormSaveFileMetadata(const QString& fileName)
{
    // At once: the file keeps its date and often its size, so the monitor's later report would
    // find the thumb unchanged and take the cache's old record.
    FileRewritten(fileName);
}

void TThumbsBrowser::HandleInfoFormAcceptFilenameChange(const QString& oldName,
                                                        const QString& newName)
{
    if (FolderMonitor_Active() && FolderMonitor_IsFolderWatched(Platform::ExtractFilePath(oldName))
        && FolderMonitor_Actions().Contains(waModified))
        return;
    for (int i = ThumbsCount() - 1; i >= 0; --i) {
        TThumbEx* t = fVisibleThumbs.Items(i);
        if (t->SourceFileName() != oldName)
            continue;
        const int key = fThumbs.IndexOf(oldName);
        if (key < 0)
            continue;
        const int nav = fHiddenThumbs_NavMem.IndexOf(oldName);
        if (nav >= 0)
            fHiddenThumbs_NavMem.SetKey(nav, newName);
        // The all-thumbs list follows the thumb's new source name.
        t->SetSourceFileName(newName);
        t->RetrieveParamsfromSourceFile(newName);
        t->RefreshCaptions();
        RefreshThumb(i, true);
    }
}

void TThumbsBrowser::HandleInfoFormClose(TThumbsbrowser_InfoForm* sender)
{
    if (sender)
        fInfoForm_Status = sender->FormStatus();
    // The window frees itself right after: from now on a click opens a new one.
    if (sender == fThumbsbrowser_InfoForm.data()) {
        sender->disconnect(this);
        fThumbsbrowser_InfoForm = nullptr;
        FInfoFormOpened = false;
        FInfoFormEmbeddingPanel = nullptr;
    }
    if (OnInfoFormClosed)
        OnInfoFormClosed(this);
}

void TThumbsBrowser::Notification(QObject* removed)
{
    if (removed && removed == fThumbsbrowser_InfoForm.data()) {
        fThumbsbrowser_InfoForm = nullptr;
    }
    // A QPointer is already null when the window is gone.
    if (!fThumbsbrowser_InfoForm) {
        FInfoFormOpened = false;
        FInfoFormEmbeddingPanel = nullptr;
    }
}
