/*
 * Runs the driver side of the program. In register or unregister mode, the constructor updates the
 * chosen store and marks the run finished. Otherwise watchWindow guards the window's close, and
 * attach wraps the unit in a UnitHost. start then reads the Alpaca options and starts the Alpaca
 * server on that host. start does nothing before attach. detach tears everything down on quit or
 * destruction.
 */
#include "DriverServer.h"

#include "Dialogs.h"
#include "PanelSettings.h"
#include "Qzcontrolpanel_tlb.h"
#include "Translator.h"
#include "UnitHost.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMainWindow>

#include <cstdio>

namespace qz::ascom {

namespace {

class CloseFilter : public QObject {
public:
    CloseFilter(ComServer& com, QWidget* window) : com_(com), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Closing is vetoed only when the COM server's confirmClose refuses for this window; every
        // other event passes through.
        if (watched == window_ && e->type() == QEvent::Close && !com_.confirmClose(window_)) {
            e->ignore();
            return true;
        }
        return false;
    }

private:
    ComServer& com_;
    QWidget* window_;
};

} // namespace

DriverServer::DriverServer(const QStringList& arguments)
    : DriverServer(arguments, StorePaths::FromEnvironment(QCoreApplication::applicationFilePath()))
{
}

DriverServer::DriverServer(const QStringList& arguments, StorePaths paths)
    : arguments_(arguments), paths_(std::move(paths)), com_(ParseStartMode(arguments))
{
    const StartMode mode = com_.startMode();
    AscomRegistration(tlb::MyFocuser, mode, paths_);
    AscomRegistration(tlb::MyRotator, mode, paths_);
    // A normal start returns here. Only the register and unregister modes touch a store and mark
    // the run finished.
    if (!IsRegisterMode(mode) && !IsUnregisterMode(mode))
        return;
    const QString store = IsPerUser(mode) ? paths_.userRegistry : paths_.machineRegistry;
    const QString error = IsRegisterMode(mode) ? RegisterServer(store, paths_.serverPath) : UnregisterServer(store);
    finished_ = true;
    // A failed registration or unregistration is shown in a box and sets exit code 1; an empty
    // error leaves exitCode_ as it was.
    if (!error.isEmpty()) {
        dialogs().messageBox(nullptr, ApplicationTitle, error, box::Ok | box::IconError);
        exitCode_ = 1;
    }
}

DriverServer::~DriverServer()
{
    detach();
}

void DriverServer::watchWindow(QWidget* window)
{
    closeFilter_ = std::make_unique<CloseFilter>(com_, window);
    window->installEventFilter(closeFilter_.get());
}

void DriverServer::attach(device::Unit& unit)
{
    host_ = std::make_unique<UnitHost>(unit);
    // host_ is the connection's context object, so the slot is dropped if the host is deleted
    // first.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, host_.get(), [this] { detach(); });
}

void DriverServer::start()
{
    if (!host_)
        return;

    QStringList errors;
    const AlpacaOptions options = ReadAlpacaOptions(arguments_, settings::SettingsFilePath(), errors);
    // Option errors do not stop the start: each one goes to the operator and to stderr, and the
    // options that were read are used.
    for (const QString& e : errors) {
        host_->notice(e);
        std::fprintf(stderr, "%s\n", qPrintable(e));
    }
    if (!options.enabled)
        return;
    alpaca_ = std::make_unique<AlpacaServer>(*host_, com_, options);
    if (!alpaca_->start()) {
        host_->notice(alpaca_->error());
        std::fprintf(stderr, "%s\n", qPrintable(alpaca_->error()));
        alpaca_.reset();
        return;
    }
    const QString started =
        QStringLiteral("Alpaca server on %1 port %2").arg(options.listen.toString()).arg(alpaca_->port());
    host_->notice(started);
    // A server that started can still carry an error text; it is reported, and the server keeps
    // running.
    if (!alpaca_->error().isEmpty()) {
        host_->notice(alpaca_->error());
        std::fprintf(stderr, "%s\n", qPrintable(alpaca_->error()));
    }
}

void DriverServer::detach()
{
    // The Alpaca server goes first, because it was built on *host_.
    alpaca_.reset();
    if (closeFilter_) {
        if (auto* w = static_cast<CloseFilter*>(closeFilter_.get()))
            w->deleteLater();
        // The filter is released rather than reset, because deleteLater frees it from the event
        // loop.
        closeFilter_.release();
    }
    if (host_) {
        host_->disconnect();
        // The host is released to deleteLater as well. A second detach, such as the destructor
        // after aboutToQuit, finds host_ empty and does nothing.
        host_.release()->deleteLater();
    }
}

} // namespace qz::ascom
