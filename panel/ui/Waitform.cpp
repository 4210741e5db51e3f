#include "Waitform.h"

#include "ProgressEvents.h"
#include "Translator.h"
#include "ui_Waitform.h"

#include <QScreen>

#include <algorithm>

namespace qz {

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
