/*
 * Connects the main window's firmware and configuration menu actions, and three service buttons on
 * the debug page, to the free functions in the firmware namespace. The host methods pass the
 * UpdateHost hooks on to the TDromiFoc window, so those functions reach the window, the link, the
 * configuration document and the display mailbox only through this object. bind() creates the
 * extra actions and buttons, and their pointers stay null until it has run. Call it once, after
 * the form is set up, because each call adds another set of actions and connections.
 */
#include "FirmwareHost.h"

#include "CachedValues.h"
#include "Communicationobjects.h"
#include "ConfigFiles.h"
#include "Configmodule.h"
#include "Displaycommunication.h"
#include "FirmwareUpdate.h"
#include "LengthUnit.h"
#include "Maindromifoc.h"
#include "Mydevice.h"
#include "PanelSettings.h"
#include "SupportBundleAction.h"
#include "ui_Maindromifoc.h"

#include <QBoxLayout>
#include <QPushButton>

namespace qz::core {

void FirmwareHost::bind()
{
    Ui::TDromiFoc& ui = panel_.form();
    ui.Upload->setText(QStringLiteral("Save configuration to file"));
    ui.LoadConfigandDownload->setText(QStringLiteral("Download configuration to QZ"));
    ui.FlashDriver->setText(QStringLiteral("Update Firmware Driver"));
    ui.FlashDisplay->setText(QStringLiteral("Update Firmware Display"));

    // The new actions are parented to the panel window, so the window owns and deletes them.
    // insertAction places each one just before the given action in its menu.
    LoadDefaultConfig = new QAction(QStringLiteral("Carica configurazione default"), &panel_);
    LoadDefaultConfig->setObjectName(QStringLiteral("LoadDefaultConfig"));
    ui.MenuFile->insertAction(ui.LoadConfigandDownload, LoadDefaultConfig);
    RestorePrevious = new QAction(QStringLiteral("Restore previous settings"), &panel_);
    RestorePrevious->setObjectName(QStringLiteral("RestorePrevious"));
    ui.MenuFile->insertAction(ui.LoadConfigandDownload, RestorePrevious);
    SaveSupportBundle = new QAction(QStringLiteral("Save support bundle…"), &panel_);
    SaveSupportBundle->setObjectName(QStringLiteral("SaveSupportBundle"));
    ui.MenuService->insertAction(ui.FlashDriver, SaveSupportBundle);
    QObject::connect(SaveSupportBundle, &QAction::triggered, &panel_, [this] { SaveSupportBundleExecute(panel_); });
    // Download is put in no menu. Only the debug-page button below triggers it.
    Download = new QAction(QStringLiteral("Download"), &panel_);
    Download->setObjectName(QStringLiteral("Download"));

    // All seven actions are enabled here, whatever their state in the form.
    for (QAction* a : {ui.Upload, ui.LoadConfigandDownload, ui.FlashDriver, ui.FlashDisplay, LoadDefaultConfig,
                       RestorePrevious, Download})
        a->setEnabled(true);
    QObject::connect(ui.Upload, &QAction::triggered, &panel_, [this] { firmware::UploadExecute(*this); });
    QObject::connect(ui.LoadConfigandDownload, &QAction::triggered, &panel_,
                     [this] { firmware::LoadConfigandDownloadExecute(*this); });
    QObject::connect(LoadDefaultConfig, &QAction::triggered, &panel_,
                     [this] { firmware::LoadDefaultConfigExecute(*this); });
    QObject::connect(RestorePrevious, &QAction::triggered, &panel_,
                     [this] { firmware::RestorePreviousExecute(*this); });
    QObject::connect(Download, &QAction::triggered, &panel_, [this] { firmware::DownloadExecute(*this); });
    QObject::connect(ui.FlashDriver, &QAction::triggered, &panel_, [this] { firmware::FlashDriverExecute(*this); });
    QObject::connect(ui.FlashDisplay, &QAction::triggered, &panel_, [this] { firmware::FlashDisplayExecute(*this); });

    // Service buttons on the debug page, above its spacer.
    auto* page = qobject_cast<QBoxLayout*>(ui.TabDebugComandi->layout());
    // Each button goes in before the layout's last item, the spacer, so buttons keep their
    // creation order above it. If the tab's layout is not a QBoxLayout, the cast yields null and
    // the button is only parented to the tab.
    auto button = [&](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, ui.TabDebugComandi);
        b->setObjectName(QString::fromLatin1(name));
        if (page)
            page->insertWidget(page->count() - 1, b);
        return b;
    };
    auto* download = button("ButtonDownload", QStringLiteral("Download"));
    // The page button triggers the Download action, so the button and the action both run
    // DownloadExecute.
    QObject::connect(download, &QPushButton::clicked, Download, &QAction::trigger);
    Button12 = button("Button12", QStringLiteral("Enter trasparent mode"));
    Button13 = button("Button13", QStringLiteral("Exit trasparent mode"));
    Button16 = button("Button16", QStringLiteral("Button16"));
    QObject::connect(Button12, &QPushButton::clicked, &panel_, [this] { firmware::Button12Click(*this); });
    QObject::connect(Button13, &QPushButton::clicked, &panel_, [this] { firmware::Button13Click(*this); });
    QObject::connect(Button16, &QPushButton::clicked, &panel_, [this] { firmware::Button16Click(*this); });
}

QWidget* FirmwareHost::window()
{
    return &panel_;
}
TFormWait& FirmwareHost::waitWindow()
{
    return panel_.waitWindow();
}
QString FirmwareHost::SetConnection(bool disconnect, bool loadConfiguration)
{
    return panel_.SetConnection(disconnect, loadConfiguration);
}
QString FirmwareHost::PortName()
{
    return QString::fromStdString(panel_.comm().GetPort()->GetName());
}
QString FirmwareHost::UploadConfiguration()
{
    return panel_.UploadConfiguration();
}
QString FirmwareHost::DownloadConfiguration(bool withProgress)
{
    return panel_.DownloadConfiguration(withProgress);
}
CommObjClass& FirmwareHost::link()
{
    return panel_.comm();
}
TConf& FirmwareHost::document()
{
    return panel_.conf();
}
PCD_Communication& FirmwareHost::displayMailbox()
{
    return panel_.displayLink();
}
device::Session& FirmwareHost::session()
{
    return panel_.session();
}
// The unit choice is read once, when the function is built, so a returned function keeps the unit
// it was made with. The text is the value in that unit with one decimal, a space, then the unit
// text.
device::LengthText FirmwareHost::lengthText()
{
    const bool inches = panel_.settings().useInches();
    return [inches](double micrometres) {
        return QString::number(settings::ToDisplayUnit(micrometres, inches), 'f', 1) + QLatin1Char(' ') +
               settings::UnitText(inches);
    };
}
QString FirmwareHost::BusLibraryName()
{
    // An empty busLibrary falls back to the base class's library name. A non-empty one replaces
    // it.
    return busLibrary.isEmpty() ? UpdateHost::BusLibraryName() : busLibrary;
}

} // namespace qz::core
