// The main window's camera and portable-device pages: their device lists and refresh buttons,
// the device labels and progress bars, the folder strip of a portable device, and the browses of
// a camera or a device folder in the view.

#include "Main.h"

#include "CV_GlobalObjects.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "Numeric.h"
#include "Prompts.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScopeGuard>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

const QString kLoadingText = QStringLiteral("Loading..");
const QString kNoDevice = QStringLiteral("[None]");

// The registry lets go of the devices listed before and gone now.
void CloseUnlistedDevices(const QStringList& before, const QStringList& now)
{
    for (const QString& id : before)
        if (!now.contains(id))
            Platform::CloseDevice(id);
}

// The open devices among these open anew before their next call, so that their next listing
// shows what was added since they were opened (the device layer keeps listings while a device is
// open; a device not opened yet opens fresh anyway).
void ReopenDevices(const QStringList& ids)
{
    for (const QString& id : ids)
        Platform::RequestDeviceReopen(id);
}

// The folder strip of a portable device as the window sets it up: a horizontal row of the
// current folder's sub-folders with an "up" thumb, nothing else.
void SetUpFolderStrip(TThumbsBrowser* b)
{
    b->SetFileThumbs(false);
    b->SetFolderThumbs(true);
    b->SetFolderNavigation(true);
    b->SetFolderUpNavThumb(true);
    b->SetFolderCheckBoxes(false);
    b->SetBrowsingOrientation(tbo_horz);
    b->SetThumbLayoutType(ltHorizontal);
    b->SetFileScanner_MaxTransfer(250);
    b->SetMultiThread_Pool_Count(4);
    b->SetMultiThread_Timeout(6000);
    b->SetNavMemoryMaxThumbs(4000);
    b->SetFolderMonitor_Active(false);
    b->SetBuffer_ThumbSize(100);
    b->SetThumbSize(20);
    b->SetMultiSelect(false);
    b->SetSortType(stNameA);
    b->StyleOptions()->CaptionsOptions()->SetStyle(capSt_Rows);
    // The folder's name beside its small picture, four times as wide.
    b->StyleOptions()->CaptionsOptions()->SetSizePerc_HorzLayout(400);
    b->SetShowCaptions(true);
    b->SetShowThumbnailHint(true);
    b->SetThumbCaption_Settings(TTB_Thumb_CaptionsSettings { cap_ShowFileName });
    b->SetThumbCaption_MissingText(QStringLiteral("????"));
    b->SetLanguage(kvrLng_EN);
    b->SetShowRotateButtons(false);
    b->SetShowInfoButton(false);
    b->SetShowCheckBoxes(false);
    b->SetShowRatingBox(false);
    b->SetBackgroundColor(Qt::white);
    b->SetThumbsSpacingX(2);
    b->SetThumbsSpacingY(2);
    b->DragDropOptions()->SetIS_DragSource_TB(false);
    b->DragDropOptions()->SetIS_DropTarget_TB(false);
    b->DragDropOptions()->SetIS_DragSource_Explorer(false);
    b->DragDropOptions()->SetIS_DropTarget_Explorer(false);
}

// A group with a title around a device list and its refresh button.
QGroupBox* DeviceListGroup(QWidget* page, QComboBox* list, QToolButton* refresh)
{
    auto* group = new QGroupBox(QStringLiteral("Available Devices"), page);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(4, 2, 4, 2);
    list->setMinimumContentsLength(12);
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    row->addWidget(list, 1);
    row->addWidget(refresh);
    return group;
}

// The chosen device's name over its thin progress bar.
QVBoxLayout* DeviceStatusColumn(QWidget* page, const QString& labelName, const QString& barName,
                                QLabel*& label, QProgressBar*& bar)
{
    auto* column = new QVBoxLayout();
    label = new QLabel(kNoDevice, page);
    label->setObjectName(labelName);
    bar = new QProgressBar(page);
    bar->setObjectName(barName);
    bar->setTextVisible(false);
    bar->setMaximumHeight(12);
    bar->setValue(0);
    column->addWidget(label);
    column->addWidget(bar);
    return column;
}

QToolButton* RefreshButton(QWidget* page, const QString& name, const QString& hint)
{
    auto* button = new QToolButton(page);
    button->setObjectName(name);
    button->setIcon(page->style()->standardIcon(QStyle::SP_BrowserReload));
    button->setToolTip(hint);
    return button;
}

// The list entry whose device id is `id`, or -1.
int IndexOfDevice(const QList<Platform::DeviceInfo>& devices, const QString& id)
{
    for (int i = 0; i < devices.size(); ++i)
        if (devices[i].Id() == id)
            return i;
    return -1;
}

// Fills a device list, keeping the device chosen before when it is still there (else the first).
void FillDeviceList(QComboBox* combo, QList<Platform::DeviceInfo>& target,
                    const QList<Platform::DeviceInfo>& devices)
{
    const int previous = combo->currentIndex();
    const QString chosenId
        = previous >= 0 && previous < target.size() ? target[previous].Id() : QString();
    const QSignalBlocker block(combo);
    combo->clear();
    target = devices;
    for (const Platform::DeviceInfo& device : devices)
        combo->addItem(device.model);
    const int keep = IndexOfDevice(devices, chosenId);
    combo->setCurrentIndex(keep >= 0 ? keep : (devices.isEmpty() ? -1 : 0));
}

} // namespace

QString WPDLoadingDotsText(const QString& text, int value, int max, int min)
{
    const int step = std::max(1, (max - min) / 10);
    if ((value - min) % step != 0)
        return text;
    if (text.startsWith(kLoadingText) && text.size() < kLoadingText.size() + 4)
        return text + QLatin1Char('.');
    return kLoadingText;
}

void UpdateDeviceProgressBar(QProgressBar* bar, int value, bool hideWhenDone, int max, int min)
{
    if (!bar)
        return;
    if (bar->minimum() != min || bar->maximum() != max)
        bar->setRange(min, max);
    if (value == max) {
        // Done: an empty bar (a range that does not hold 0 shows empty through reset).
        if (min <= 0 && 0 <= max)
            bar->setValue(0);
        else
            bar->reset();
        if (hideWhenDone)
            bar->hide();
        return;
    }
    bar->setValue(value);
    if (hideWhenDone && bar->isHidden())
        bar->show();
}

// ---- Building ----------------------------------------------------------------------------------

void TCV_MainForm::BuildDevicePages()
{
    // Camera page: the list with its refresh, the chosen camera, the progress and "Retrieve".
    {
        auto* row = new QHBoxLayout(Tab_Browse_WIA);
        row->setContentsMargins(4, 2, 4, 2);
        ComboBox_WIADevices = new QComboBox(Tab_Browse_WIA);
        ComboBox_WIADevices->setObjectName(QStringLiteral("ComboBox_WIADevices"));
        BitBtn1 = RefreshButton(Tab_Browse_WIA, QStringLiteral("BitBtn1"),
                                QStringLiteral("Refresh Connected WIA Devices"));
        QVBoxLayout* column = DeviceStatusColumn(Tab_Browse_WIA, QStringLiteral("Label_WIA_Device"),
                                                 QStringLiteral("ProgressBar_WIA"),
                                                 Label_WIA_Device, ProgressBar_WIA);
        Button_RetrieveThumbs_WIA = new QToolButton(Tab_Browse_WIA);
        Button_RetrieveThumbs_WIA->setObjectName(QStringLiteral("Button_RetrieveThumbs_WIA"));
        Button_RetrieveThumbs_WIA->setText(QStringLiteral("Retrieve"));
        Button_RetrieveThumbs_WIA->setToolTip(QStringLiteral("Retrieve Thumbs through WIA"));
        row->addWidget(DeviceListGroup(Tab_Browse_WIA, ComboBox_WIADevices, BitBtn1), 2);
        row->addLayout(column, 2);
        row->addWidget(Button_RetrieveThumbs_WIA);
        connect(BitBtn1, &QToolButton::clicked, this, [this] { RefreshWIADevices(); });
        connect(ComboBox_WIADevices, &QComboBox::currentIndexChanged, this,
                [this](int) { ShowWIADeviceInfo(); });
        connect(Button_RetrieveThumbs_WIA, &QToolButton::clicked, this,
                [this] { Act_RetrieveThumbsExecute(); });
    }
    // Portable-device page: the list with its refresh, the chosen device and its progress, the
    // folder strip with the root button, "Show" and "Search".
    {
        auto* row = new QHBoxLayout(Tab_Browse_WPD);
        row->setContentsMargins(4, 2, 4, 2);
        ComboBox_WPDDevices = new QComboBox(Tab_Browse_WPD);
        ComboBox_WPDDevices->setObjectName(QStringLiteral("ComboBox_WPDDevices"));
        btn_RefreshWDPDevices
            = RefreshButton(Tab_Browse_WPD, QStringLiteral("btn_RefreshWDPDevices"),
                            QStringLiteral("Refresh Connected  Portable Devices"));
        QVBoxLayout* column = DeviceStatusColumn(
            Tab_Browse_WPD, QStringLiteral("Label_WPDDeviceName"),
            QStringLiteral("ProgressBar_WPD"), Label_WPDDeviceName, ProgressBar_WPD);
        // Kept in the layout while hidden, so that the page does not jump.
        QSizePolicy keep = ProgressBar_WPD->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        ProgressBar_WPD->setSizePolicy(keep);
        ProgressBar_WPD->hide();
        Image4 = new QToolButton(Tab_Browse_WPD);
        Image4->setObjectName(QStringLiteral("Image4"));
        Image4->setIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
        Image4->setToolTip(QStringLiteral("Click to go to Device Root"));
        tbWPDFolders = new TThumbsBrowser(Tab_Browse_WPD);
        tbWPDFolders->setObjectName(QStringLiteral("tbWPDFolders"));
        SetUpFolderStrip(tbWPDFolders);
        tbWPDFolders->finishSetup();
        tbWPDFolders->setMinimumSize(160, 56);
        tbWPDFolders->setMaximumHeight(64);
        btnWPDBrowse = new QToolButton(Tab_Browse_WPD);
        btnWPDBrowse->setObjectName(QStringLiteral("btnWPDBrowse"));
        btnWPDBrowse->setText(QStringLiteral("Show"));
        btnWPDBrowse->setToolTip(QStringLiteral("Show Files in current Folder of Portable Device"));
        btnWPDSearch = new QToolButton(Tab_Browse_WPD);
        btnWPDSearch->setObjectName(QStringLiteral("btnWPDSearch"));
        btnWPDSearch->setText(QStringLiteral("Search"));
        btnWPDSearch->setToolTip(QStringLiteral(
            "Search for Files in Portable Device in this folder and all subfolders"));
        auto* buttons = new QVBoxLayout();
        buttons->addWidget(btnWPDBrowse);
        buttons->addWidget(btnWPDSearch);
        row->addWidget(DeviceListGroup(Tab_Browse_WPD, ComboBox_WPDDevices, btn_RefreshWDPDevices),
                       1);
        row->addLayout(column);
        row->addWidget(Image4);
        row->addWidget(tbWPDFolders, 3);
        row->addLayout(buttons);
        connect(btn_RefreshWDPDevices, &QToolButton::clicked, this, [this] {
            fCV_LastWPDOp = WpdOp_None;
            RefreshWPDDevices();
        });
        connect(ComboBox_WPDDevices, &QComboBox::currentIndexChanged, this,
                [this](int) { ShowWPDDeviceInfo(); });
        connect(Image4, &QToolButton::clicked, this, [this] { Image4MouseUp(); });
        for (QToolButton* button : { btnWPDBrowse, btnWPDSearch })
            connect(button, &QToolButton::clicked, this, [this, button] {
                if (!m_busy.IsBusy())
                    BrowseWPDDevice(button);
            });
        // The strip entered a folder (a double click, its "up" thumb, "Show" or the root button).
        tbWPDFolders->OnNavigateWPDFolder
            = [this](TThumbsBrowser*, const QString& deviceID, const QString& folderID) {
                  tbWPDFoldersNavigateWPDFolder(deviceID, folderID);
              };
        tbWPDFolders->OnDeviceError
            = [this](TThumbsBrowser*, const QString& message) { QueueDeviceError(message); };
    }
}

void TCV_MainForm::BuildDeviceCommands()
{
    // File menu: the two device sources follow the folder source.
    MenuITem_SelectWIAsource = new QAction(QStringLiteral("Select WIA Source.."), this);
    SelectPortableDeviceSource1
        = new QAction(QStringLiteral("Select Portable Device Source.."), this);
    connect(MenuITem_SelectWIAsource, &QAction::triggered, this,
            [this] { MenuITem_SelectWIAsourceClick(); });
    connect(SelectPortableDeviceSource1, &QAction::triggered, this,
            [this] { SelectPortableDeviceSource1Click(); });
    for (QAction* top : menuBar()->actions()) {
        QMenu* menu = top->menu();
        if (!menu || !menu->actions().contains(Act_ChooseSourcePath))
            continue;
        const QList<QAction*> items = menu->actions();
        const qsizetype at = items.indexOf(Act_ChooseSourcePath) + 1;
        QAction* before = at < items.size() ? items[at] : nullptr;
        menu->insertAction(before, MenuITem_SelectWIAsource);
        menu->insertAction(before, SelectPortableDeviceSource1);
        break;
    }

    // The view's device events.
    ThumbsBrowser1->OnWIAProgress = [this](TThumbsBrowser* s, int pos, int minPos, int maxPos) {
        Handle_WIAProgress(s, pos, maxPos, minPos);
    };
    ThumbsBrowser1->OnWPDProgress = [this](TThumbsBrowser* s, int pos, int minPos, int maxPos) {
        Handle_WPDProgress(s, pos, maxPos, minPos);
    };
    ThumbsBrowser1->OnDeviceError
        = [this](TThumbsBrowser*, const QString& message) { QueueDeviceError(message); };
}

void TCV_MainForm::ReleaseDevicePages()
{
    if (tbWPDFolders) {
        tbWPDFolders->StopBrowsing();
        tbWPDFolders->OnNavigateWPDFolder = nullptr;
        tbWPDFolders->OnDeviceError = nullptr;
    }
    if (ThumbsBrowser1) {
        ThumbsBrowser1->StopBrowsing();
        ThumbsBrowser1->OnWIAProgress = nullptr;
        ThumbsBrowser1->OnWPDProgress = nullptr;
        ThumbsBrowser1->OnDeviceError = nullptr;
    }
    // The registry lets go of every device now: each closes when its last user (a worker still
    // finishing its call) is done, not during the program's static destruction.
    Platform::CloseDevice(QString());
}

void TCV_MainForm::StopDeviceBrowsing()
{
    // A camera browse or a device listing under way ends here; what it hands back later is
    // dropped by the browsers.
    if (tbWPDFolders)
        tbWPDFolders->StopBrowsing();
    if (ThumbsBrowser1 && (ThumbsBrowser1->BrowsingWIA() || ThumbsBrowser1->EnumeratingWPD()))
        ThumbsBrowser1->StopBrowsing();
}

void TCV_MainForm::UpdateDeviceBusyControls()
{
    const bool idle = !m_busy.IsBusy();
    for (QWidget* w : std::initializer_list<QWidget*> {
             BitBtn1, btn_RefreshWDPDevices, ComboBox_WIADevices, ComboBox_WPDDevices,
             Button_RetrieveThumbs_WIA, Image4, btnWPDBrowse, btnWPDSearch, tbWPDFolders })
        if (w)
            w->setEnabled(idle);
    for (QAction* a : { MenuITem_SelectWIAsource, SelectPortableDeviceSource1 })
        if (a)
            a->setEnabled(idle);
}

void TCV_MainForm::ShowDeviceError(const QString& message)
{
    Platform::CurrentPrompts().Message(QString(), message, Platform::PromptIcon::Error);
}

void TCV_MainForm::QueueDeviceError(const QString& message)
{
    // A browser reports from its workers' hand-backs, while they wait: the box comes after.
    QTimer::singleShot(0, this, [this, message] { ShowDeviceError(message); });
}

// ---- Source kinds --------------------------------------------------------------------------

void TCV_MainForm::BrowseDeviceSource(bool raiseEvents)
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    // While a device is shown, changes in the PC folders wait for the folders to be shown again.
    ThumbsBrowser1->SetFolderMonitor_Held(true);
    ThumbsBrowser1->StopBrowsing();
    if (raiseEvents) {
        o->GenerateThumbsFilterEvent();
        o->GenerateThumbsChangeEvent();
    }
    // Only the device list is read again; nothing is browsed until the user asks.
    if (o->BrowseMode() == bmWIA)
        RefreshWIADevices();
    else if (o->BrowseMode() == bmWPD)
        RefreshWPDDevices();
}

void TCV_MainForm::MenuITem_SelectWIAsourceClick()
{
    if (!gObserver || m_busy.IsBusy() || gObserver->BrowseMode() == bmWIA)
        return;
    StopDeviceBrowsing();
    gObserver->SetBrowseMode(bmWIA);
    BrowseSource(false, 5, true);
}

void TCV_MainForm::SelectPortableDeviceSource1Click()
{
    if (!gObserver || m_busy.IsBusy() || gObserver->BrowseMode() == bmWPD)
        return;
    StopDeviceBrowsing();
    gObserver->SetBrowseMode(bmWPD);
    BrowseSource(false, 5, true);
}

// ---- Cameras -------------------------------------------------------------------------------

namespace {

// The devices of one role, read under the hourglass (it asks the USB bus only).
bool ListDevicesWaiting(Platform::DeviceRole role, QList<Platform::DeviceInfo>& devices,
                        QString& error)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto cursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    return Platform::ListDevices(role, devices, error);
}

} // namespace

void TCV_MainForm::RefreshWIADevices()
{
    if (m_busy.IsBusy())
        return;
    QList<Platform::DeviceInfo> devices;
    QString error;
    const bool listed = ListDevicesWaiting(Platform::DeviceRole::Camera, devices, error);
    if (!listed) {
        // The list keeps what it showed.
        ShowDeviceError(error);
        return;
    }
    const QStringList before = fCV_WIADevices;
    FillDeviceList(ComboBox_WIADevices, fCV_WIADeviceInfos, devices);
    fCV_WIADevices.clear();
    for (const Platform::DeviceInfo& device : fCV_WIADeviceInfos)
        fCV_WIADevices << device.Id();
    ReopenDevices(fCV_WIADevices);
    // A camera browse under way keeps its device until it ends.
    if (!ThumbsBrowser1->BrowsingWIA())
        CloseUnlistedDevices(before, fCV_WIADevices);
    ShowWIADeviceInfo();
}

void TCV_MainForm::ShowWIADeviceInfo()
{
    const int i = ComboBox_WIADevices->currentIndex();
    if (i < 0 || i >= fCV_WIADeviceInfos.size()) {
        Label_WIA_Device->setText(kNoDevice);
        return;
    }
    const Platform::DeviceInfo& device = fCV_WIADeviceInfos[i];
    Label_WIA_Device->setText(QStringLiteral(" ") + device.model + QStringLiteral(" ")
                              + device.Vendor());
}

void TCV_MainForm::BrowseWIADevice()
{
    ThumbsBrowser1->StopBrowsing();
    ThumbsBrowser1->ClearThumbs_WIA();
    const int i = ComboBox_WIADevices->currentIndex();
    if (i < 0 || i >= fCV_WIADeviceInfos.size()) {
        RefreshWIADevices();
        return;
    }
    const Platform::DeviceInfo chosen = fCV_WIADeviceInfos[i];
    // The camera must still be there (under the same port and model).
    QList<Platform::DeviceInfo> devices;
    QString error;
    const bool listed = ListDevicesWaiting(Platform::DeviceRole::Camera, devices, error);
    if (!listed) {
        ShowDeviceError(error);
        return;
    }
    if (IndexOfDevice(devices, chosen.Id()) < 0) {
        ShowDeviceError(QStringLiteral("Device not available."));
        RefreshWIADevices();
        return;
    }
    ProgressBar_WIA->setValue(ProgressBar_WIA->minimum());
    ThumbsBrowser1->SetFolderMonitor_Held(true);
    ReopenDevices({ chosen.Id() });
    ThumbsBrowser1->StartBrowsing_WIA(chosen);
}

void TCV_MainForm::Handle_WIAProgress(TThumbsBrowser* sender, int value, int max, int min)
{
    (void)sender;
    UpdateDeviceProgressBar(ProgressBar_WIA, value, false, max, min);
}

// ---- Portable devices ----------------------------------------------------------------------

void TCV_MainForm::RefreshWPDDevices()
{
    if (m_busy.IsBusy())
        return;
    QList<Platform::DeviceInfo> devices;
    QString error;
    const bool listed = ListDevicesWaiting(Platform::DeviceRole::Portable, devices, error);
    if (!listed) {
        // The list keeps what it showed.
        ShowDeviceError(QStringLiteral("Unable to get devices: ") + error);
        return;
    }
    const QStringList before = fCV_WDPDevices;
    FillDeviceList(ComboBox_WPDDevices, fCV_WPDDeviceInfos, devices);
    fCV_WDPDevices.clear();
    for (const Platform::DeviceInfo& device : fCV_WPDDeviceInfos)
        fCV_WDPDevices << device.Id();
    ReopenDevices(fCV_WDPDevices);
    if (!ThumbsBrowser1->EnumeratingWPD() && !(tbWPDFolders && tbWPDFolders->EnumeratingWPD()))
        CloseUnlistedDevices(before, fCV_WDPDevices);
    ShowWPDDeviceInfo();
}

std::optional<Platform::DeviceInfo> TCV_MainForm::GetSelectedWPDDevice() const
{
    const int i = ComboBox_WPDDevices->currentIndex();
    if (i < 0 || i >= fCV_WPDDeviceInfos.size())
        return std::nullopt;
    return fCV_WPDDeviceInfos[i];
}

void TCV_MainForm::ShowWPDDeviceInfo()
{
    const std::optional<Platform::DeviceInfo> device = GetSelectedWPDDevice();
    Label_WPDDeviceName->setText(device ? device->model : kNoDevice);
}

void TCV_MainForm::BrowseWPDDevice(QObject* sender)
{
    ThumbsBrowser1->StopBrowsing();
    std::optional<Platform::DeviceInfo> device = GetSelectedWPDDevice();
    if (!device) {
        if (!fCV_WDPDevices.isEmpty())
            return;
        RefreshWPDDevices();
        device = GetSelectedWPDDevice();
        if (!device)
            return;
    }
    const QString deviceId = device->Id();
    ThumbsBrowser1->SetFolderMonitor_Held(true);
    ReopenDevices({ deviceId });
    // The strip's current folder when it shows this device; another device starts at its root.
    const QString folderId
        = tbWPDFolders->WPD_ActiveDeviceID() == deviceId ? fCV_WPDActiveFolderID : QString();
    try {
        if (sender == btnWPDSearch) {
            fCV_LastWPDOp = WpdOp_Search;
            QString mask = TB_GetReadFilesMask();
            if (gObserver)
                mask += gObserver->CustomFormats().GetFilter();
            ThumbsBrowser1->StartBrowsing_WPD(deviceId, folderId, true, mask,
                                              TIEWPDObjectTypes { iewFile });
        } else {
            fCV_LastWPDOp = WpdOp_Nav;
            tbWPDFolders->NavigateToWPDFolder(deviceId, folderId, TIEWPDObjectTypes { iewFolder });
        }
    } catch (const std::exception& e) {
        ShowDeviceError(QString::fromUtf8(e.what()));
    }
}

void TCV_MainForm::tbWPDFoldersNavigateWPDFolder(const QString& deviceID, const QString& folderID)
{
    fCV_WPDActiveFolderID = folderID;
    // While an import runs the view keeps its thumbs.
    if (!m_busy.IsBusy()) {
        try {
            ThumbsBrowser1->NavigateToWPDFolder(deviceID, folderID, TIEWPDObjectTypes { iewFile });
        } catch (const std::exception& e) {
            ShowDeviceError(QString::fromUtf8(e.what()));
        }
    }
    tbWPDFolders->update();
}

void TCV_MainForm::Image4MouseUp()
{
    if (m_busy.IsBusy())
        return;
    const QString deviceId = tbWPDFolders->WPD_ActiveDeviceID();
    if (!deviceId.isEmpty() && !fCV_WPDActiveFolderID.isEmpty()
        && fCV_WPDActiveFolderID != QStringLiteral("/")) {
        try {
            tbWPDFolders->NavigateToWPDFolder(deviceId, QString(), TIEWPDObjectTypes { iewFolder });
        } catch (const std::exception& e) {
            ShowDeviceError(QString::fromUtf8(e.what()));
        }
        return;
    }
    BrowseWPDDevice(btnWPDBrowse);
}

void TCV_MainForm::Handle_WPDProgress(TThumbsBrowser* sender, int value, int max, int min)
{
    (void)sender;
    Panel_ThumbsReady->setText(WPDLoadingDotsText(Panel_ThumbsReady->text(), value, max, min));
    UpdateDeviceProgressBar(ProgressBar_WPD, value, true, max, min);
}
