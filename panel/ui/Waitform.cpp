#include "Waitform.h"

#include "ProgressEvents.h"
#include "Translator.h"
#include "ui_Waitform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace qz {

namespace {
// A window manager maps a new window within a few milliseconds.
constexpr qint64 ExposeWaitMs = 200;
} // namespace

TFormWait::TFormWait(QWidget* owner) : QWidget(owner), ui_(std::make_unique<Ui::TFormWait>())
{
    ui_->setupUi(this);
    // Without a close button the operator cannot dismiss a wait that the
    // program still owns; on top so the busy panel cannot hide it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(ApplicationTitle);
}

TFormWait::~TFormWait() = default;

QLabel* TFormWait::LabelInfo() const
{
    return ui_->LabelInfo;
}

QProgressBar* TFormWait::MyProgressBar() const
{
    return ui_->MyProgressBar;
}

void TFormWait::setInfo(const QString& text)
{
    ui_->LabelInfo->setText(text);
    repaint();
}

void TFormWait::setRange(int minimum, int maximum)
{
    ui_->MyProgressBar->setRange(minimum, maximum);
    repaint();
}

void TFormWait::setPosition(int position)
{
    // QProgressBar ignores values outside its range; a late step still fills it.
    QProgressBar* bar = ui_->MyProgressBar;
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    repaint();
}

void TFormWait::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    if (!visible)
        return;
    // Nothing is drawn before the platform reports the new window exposed,
    // and it does so through the event queue. Let only that kind of event
    // run (no timers, input or sockets: the caller's work must not be
    // re-entered), for a bounded time, then draw at once.
    const auto flags =
        QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers;
    QElapsedTimer waited;
    waited.start();
    do {
        QCoreApplication::processEvents(flags);
    } while (windowHandle() && !windowHandle()->isExposed() && waited.elapsed() < ExposeWaitMs);
    repaint();
}

bool TFormWait::event(QEvent* e)
{
    if (e->type() == ProgressEvent::SetMax) {
        auto* p = static_cast<ProgressEvent*>(e);
        ui_->MyProgressBar->setMinimum(0);
        ui_->MyProgressBar->setMaximum(std::max(0, p->value()));
        ui_->MyProgressBar->setValue(0);
        repaint();
        return true;
    }
    if (e->type() == ProgressEvent::SetPos) {
        setPosition(static_cast<ProgressEvent*>(e)->value());
        return true;
    }
    return QWidget::event(e);
}

void TFormWait::showEvent(QShowEvent* e)
{
    ui_->MyProgressBar->setValue(0);
    adjustSize();
    QWidget* owner = parentWidget();
    QRect area = owner ? owner->frameGeometry() : (screen() ? screen()->availableGeometry() : QRect());
    if (area.isValid()) {
        QRect r = frameGeometry();
        r.moveCenter(area.center());
        move(r.topLeft());
    }
    QWidget::showEvent(e);
}

} // namespace qz
