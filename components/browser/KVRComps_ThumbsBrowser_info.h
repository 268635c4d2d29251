#pragma once

// TThumbsbrowser_InfoForm: the "Picture Info" window of the thumbnail browser. For one or several
// items (local files, URLs, camera items, device objects) it shows the item's name, location,
// date and size, its metadata in a metadata panel and a preview of the picture (a movie plays in
// place when the mouse points into the view). A local file can be renamed, its EXIF and IPTC
// fields edited, an empty EXIF or an IPTC block added, and saved. With several items a row of
// tabs offers each item and, first, "[Selected Files]" for editing all of them at once.
//
// The window keeps no link to the thumbs it was launched for: each launch copies what it shows
// (names, kinds, flags and the thumb's picture) into its own records, so a re-browse, a delete or
// a folder change of the browser never leaves it reading a freed thumb. A full-picture load
// reports only to the live window, and only for the item that is still current.
//
// Main thread only. Sources: KVRComps_ThumbsBrowser_info.cpp (launch, items, information,
// rename, save), KVRComps_ThumbsBrowser_info_Preview.cpp (the picture view, the loader, movies).

#include "KVRComps_ThumbsBrowser_DeviceItems.h"
#include "KVRComps_ThumbsBrowser_ExifIptc.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include "MainThread.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedLayout;
class QTabBar;
class TThumbsBrowser_LoadPicThread;

namespace Platform {
class MoviePlayer;
class PictureView;
} // namespace Platform

// Size and split of the window at its last close.
struct TThumbsbrowser_InfoForm_Status
{
    int W = 0;
    int H = 0;
    int SplitInfoWidth = 0;
    bool Defined = false;
};

using TTB_Browser_OnFileModified = std::function<void(const QString& theFileName)>;
using TTB_Browser_OnItemFileNameChanged
    = std::function<void(const QString& old_filename, const QString& new_filename)>;

class TThumbsbrowser_InfoForm : public QWidget
{
    Q_OBJECT

public:
    // A floating window owned by `owner`, or with `embedded` a borderless part of the panel
    // `owner` (filling it). Either way it frees itself when it is closed.
    TThumbsbrowser_InfoForm(QWidget* owner, bool embedded);
    ~TThumbsbrowser_InfoForm() override;

    // Each launch stops a running load, takes the metadata options, builds one record per item
    // (in order), gives the panel the tag model, the records and the host's visibility handler,
    // builds the tabs, shows the window (or brings it to the front) and selects the last item.
    // A launch while the panel asks about pending edits is refused (false).
    bool Launch_Single(TThumbEx* theThumb, int idx, void* theWIAIO, void* theWPD,
                       TThumbsbrowser_MetaTags* theTags,
                       const TThumbsbrowser_MetaData_Options* theMetaOptions,
                       const TThumbsBrowser_MetadataVisibilityEvent& HandleMetadataVisibility);
    bool Launch_Multi(const std::vector<TThumbEx*>& theThumbs, void* theWIAIO, void* theWPD,
                      TThumbsbrowser_MetaTags* theTags,
                      const TThumbsbrowser_MetaData_Options* theMetaOptions,
                      const TThumbsBrowser_MetadataVisibilityEvent& HandleMetadataVisibility);
    bool
    Launch_FromSingleFile(const QString& theFileName, TThumbsbrowser_MetaTags* theTags,
                          const TThumbsbrowser_MetaData_Options* theMetaOptions,
                          const TThumbsBrowser_MetadataVisibilityEvent& HandleMetadataVisibility);
    bool Launch_FromMultipleFiles(
        const QStringList& theFileList, TThumbsbrowser_MetaTags* theTags,
        const TThumbsbrowser_MetaData_Options* theMetaOptions,
        const TThumbsBrowser_MetadataVisibilityEvent& HandleMetadataVisibility);

    // Applies a defined status: the window's size and the metadata side's width.
    void ApplyFormStatus(const TThumbsbrowser_InfoForm_Status& value);
    TThumbsbrowser_InfoForm_Status FormStatus() const { return fFormStatus; }

    TTB_Browser_InfoDlg_Mode Mode() const { return fmode; }
    TTB_Browser_InfoDlg_EditStatus EditStatus() const { return fEditStatus; }
    // With one record 0; with several, the active tab's position minus 1 ("[Selected Files]"
    // gives -1).
    int CurrentIndex() const;
    QString CurrentFileName() const { return fFileName; }
    bool IsLoading() const { return fLoading; }
    const TThumbsbrowser_MetaData_FileRcds& Files() const { return fFiles; }

    // The user's commands (the buttons call them).
    void Button_saveClick();
    void button_AddMetaTags_ExifClick();
    void button_AddMetaTags_IptcClick();
    // Selects the tab of the item at `index` (-1: "[Selected Files]").
    void SelectItem(int index);

    TTB_Browser_OnFileModified OnSaveFileMetadata;
    TTB_Browser_OnItemFileNameChanged OnAcceptFilenameChange;
    std::function<void(TThumbsbrowser_InfoForm* sender)> OnClose;

    // The controls.
    QTabBar* PageControl_MultiPics = nullptr;
    QLineEdit* Edit_FileName = nullptr;
    QWidget* Panel_save = nullptr;
    QPushButton* button_AddMetaTags_Exif = nullptr;
    QPushButton* button_AddMetaTags_Iptc = nullptr;
    QPushButton* Button_save = nullptr;
    QWidget* Panel_Fileinfo = nullptr;
    QLabel* Label_Location = nullptr;
    QLabel* Label_FSize = nullptr;
    QLabel* Label_FDate = nullptr;
    QSplitter* Splitter = nullptr;
    QWidget* Panel_info = nullptr;
    TThumbsBrowser_ExifIptcPanel* ExifIptcPanel1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QWidget* PreviewArea = nullptr;
    // The picture on white over a chessboard, fitted (again whenever the view's size changes,
    // until the wheel zooms) or at a zoom, scrolled by dragging.
    Platform::PictureView* IEPreview = nullptr;
    // The movie player, made when the first movie plays.
    Platform::MoviePlayer* VideoView = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Gives the splitter its sizes: the remembered split, or the metadata side's share.
    void ApplySplit();
    // What a record cannot hold of its item: the copy of the thumb's picture and a device
    // object's location and date.
    struct ItemExtra
    {
        QImage picture;
        QString wpdFolder;
        TDateTime wpdDate = 0;
        bool wpdHasProps = false;
        TDateTime wiaDate = 0;
        int wiaWidth = 0;
        int wiaHeight = 0;
        // A camera or device item: its file is read from the device for the preview.
        TTB_DeviceItem device;
        QString deviceName;
    };

    void BuildControls();
    bool BeginLaunch(TThumbsbrowser_MetaTags* theTags,
                     const TThumbsbrowser_MetaData_Options* theMetaOptions);
    void AddThumbRecord(TThumbEx* thumb);
    void AddFileRecord(const QString& fileName);
    void FinishLaunch(TThumbsbrowser_MetaTags* theTags,
                      const TThumbsBrowser_MetadataVisibilityEvent& HandleMetadataVisibility);
    void BuildTabs();
    QString DisplayName(int index) const;
    void SelectCurrentItem(bool bInfo, bool bPreview);
    void ShowNameLine();
    void ShowItemInfo();
    void ShowFileInfo();
    void ShowWIAInfo();
    void ShowWPDInfo();
    void UpdateControls();
    void NameEdited();
    void PanelModified();
    void PanelSavedFile(TThumbsbrowser_MetaData_FileRcd* rcd);
    bool RenameCurrent(QString* error);

    // Preview (KVRComps_ThumbsBrowser_info_Preview.cpp).
    void BuildPreview(QWidget* parent);
    void ClearPreview();
    void ShowPreview();
    void StartLoad(const QString& fileName);
    // Reads the current camera or device item's picture off the main thread (TB_RunDeviceStep)
    // unless the preview moved on since `ticket`.
    void ReadDevicePreview(quint64 ticket);
    void StopLoad();
    void LoadFinished(const QImage& picture, const QString& fileName);
    void LoadProgress(int percentage);
    void PlayMovie();
    void PauseMovie();
    void StopMovie();
    void FitPreview();

    Platform::AliveOwner fAlive;
    bool fEmbedded = false;
    int fGuiLocked = 0;
    int fItemidx = -1;
    QString fFileName;
    TTB_IOParams fFileIO;
    bool fIsWIA = false, fIsWPD = false, fIsUrl = false;
    bool fISVideo = false;
    bool fLoading = false;
    quint64 fPreviewTicket = 0; // each new preview, and the closing: a device read is dropped
    bool fDeviceReading = false;
    bool fDeviceReadAgain = false;
    bool fClosed = false;
    TTB_Browser_InfoDlg_EditStatus fEditStatus;
    TTB_Browser_InfoDlg_Mode fmode;
    TThumbsbrowser_MetaData_FileRcds fFiles;
    std::vector<std::unique_ptr<ItemExtra>> fExtras;
    bool fUprightByExif = true; // the browser's options at the launch
    std::shared_ptr<TThumbsBrowser_LoadPicThread> floadThread;
    TThumbsbrowser_InfoForm_Status fFormStatus;
    // The width of the metadata side still to be given to the splitter when it is first shown
    // (-1: none remembered, it takes its share of the width then).
    int fSplitPending = -1;
    bool fSplitSet = false;
    int fTabsBuilding = 0;
    QStackedLayout* fPreviewStack = nullptr;
    double fFittedZoom = 0; // the preview's zoom at its last fitting
};
