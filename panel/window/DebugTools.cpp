#include "DebugTools.h"

#include "Translator.h"

#include "Communicationobjects.h"
#include "Dialogs.h"
#include "PanelContext.h"
#include "PanelState.h"
#include "ui_Maindromifoc.h"

#include <QDateTime>
#include <QMainWindow>
#include <QScrollBar>
#include <QTabBar>

namespace qz::core {

namespace {
constexpr int OperatorPage = 5;
}

DebugTools::DebugTools(PanelContext& panel) : p_(panel)
{
    // Bytes arrive one read at a time; redraw the page at most ten times a
    // second instead of once per byte.
    refresh_.setSingleShot(true);
    refresh_.setInterval(100);
    QObject::connect(&refresh_, &QTimer::timeout, [this] { showLog(); });
    // The log may change on the polling thread: the page is redrawn on the window's.
    log_.onChanged = [this] {
        QMetaObject::invokeMethod(
            &refresh_,
            [this] {
                if (!refresh_.isActive())
                    refresh_.start();
            },
            Qt::AutoConnection);
    };
}

DebugTools::~DebugTools()
{
    // The port outlives this object only if the owner destroys us first;
    // never leave it calling into a dead log.
    if (p_.comm && p_.comm->GetPort()) {
        p_.comm->GetPort()->SetWriteMonitor(nullptr, nullptr);
        p_.comm->GetPort()->SetReadMonitor(nullptr, nullptr);
    }
    if (p_.comm)
        p_.comm->SetErrorCallback(nullptr, nullptr);
}

void DebugTools::setServicePages(bool shown)
{
    shown_ = shown;
    p_.ui->PageControl->tabBar()->setVisible(shown);
    p_.ui->PageControl->setCurrentIndex(OperatorPage);
}

void DebugTools::DebugModeExecute()
{
    const std::optional<QString> code = dialogs().inputText(
        p_.window, p_.window->windowTitle(), TranslateText(QStringLiteral("Service access code for the debug pages:")),
        QString(), false);
    if (!code)
        return;
    if (*code != QLatin1String(DebugAccessCode)) {
        ShowTranslatedError(QStringLiteral("Wrong access code: the debug pages stay as they are."), p_.window);
        return;
    }
    setServicePages(!shown_);
}

void DebugTools::showLog()
{
    refresh_.stop();
    QPlainTextEdit* view = p_.ui->SerLog;
    view->setPlainText(log_.text());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

void DebugTools::AbilitazionelogSerialeExecute()
{
    TMyDevice* port = p_.comm->GetPort();
    if (logging_) {
        port->SetWriteMonitor(nullptr, nullptr);
        port->SetReadMonitor(nullptr, nullptr);
    } else {
        port->SetWriteMonitor(&settings::SerialLog::TransmitMonitor, &log_);
        port->SetReadMonitor(&settings::SerialLog::ReceiveMonitor, &log_);
    }
    logging_ = !logging_;
}

void DebugTools::PacingExecute()
{
    TMyDevice* port = p_.comm->GetPort();
    port->SetPacing(!port->GetPacing());
    p_.ui->ButtonPacing->setText(pacingCaption(port->GetPacing()));
}

void DebugTools::CommunicationError(void* context, const char* text, int code)
{
    auto* self = static_cast<DebugTools*>(context);
    self->log_.communicationError(QDateTime::currentDateTime(), QString::fromUtf8(text), code);
    QMetaObject::invokeMethod(&self->refresh_, [self] { self->showLog(); }, Qt::AutoConnection);
}

} // namespace qz::core
