/*
 * Shows the about box. The constructor builds the generated form and sets the window flags. It
 * then fills the picture and the program version once. The picture is painted in code, in the
 * colours of the theme that is current when the dialog is built. setVersions fills the driver and
 * display labels later. The accessors hand out the form's labels and button to the caller.
 */
#include "Formabout.h"

#include "Theme.h"

#include "Translator.h"
#include "ui_Formabout.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#ifndef QZ_VERSION_MAJOR
#define QZ_VERSION_MAJOR 0
#endif
#ifndef QZ_VERSION_MINOR
#define QZ_VERSION_MINOR 0
#endif
#ifndef QZ_VERSION_RELEASE
#define QZ_VERSION_RELEASE 0
#endif
#ifndef QZ_VERSION_BUILD
#define QZ_VERSION_BUILD 0
#endif

namespace qz {

namespace {

// The product picture is drawn rather than shipped: one file fewer to lose.
// In night vision it is red on black like everything else.
QPixmap productPicture()
{
    // The theme is read once here, and the pixmap is set only in the constructor, so a later theme
    // change does not repaint it.
    const bool night = nightVision();
    QPixmap pm(645, 92);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 645, 0);
    g.setColorAt(0, night ? QColor(0, 0, 0) : QColor(10, 20, 60));
    g.setColorAt(1, night ? QColor(50, 0, 0) : QColor(90, 20, 20));
    p.fillRect(pm.rect(), g);
    p.setPen(night ? QColor(200, 0, 0) : QColor(Qt::white));
    QFont f = p.font();
    f.setPointSize(24);
    f.setBold(true);
    p.setFont(f);
    // "QZ" is drawn at 24 pt bold, 20 px from the left edge. The title is drawn at 12 pt, 20 px
    // from the right edge. Both are vertically centred on the 92 px strip.
    p.drawText(pm.rect().adjusted(20, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("QZ"));
    f.setPointSize(12);
    f.setBold(false);
    p.setFont(f);
    p.drawText(pm.rect().adjusted(0, 0, -20, 0), Qt::AlignVCenter | Qt::AlignRight, ApplicationTitle);
    return pm;
}

} // namespace

TInfoAbout::TInfoAbout(QWidget* owner) : QDialog(owner), ui_(std::make_unique<Ui::TInfoAbout>())
{
    ui_->setupUi(this);
    // CustomizeWindowHint drops the default title bar buttons, so only the title and the close
    // button listed here are shown.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    ui_->Image1->setPixmap(productPicture());
    ui_->InterfaceVersionValue->setText(programVersion());
}

TInfoAbout::~TInfoAbout() = default;

QLabel* TInfoAbout::InterfaceVersionValue() const
{
    return ui_->InterfaceVersionValue;
}

QLabel* TInfoAbout::LabDriverVersion() const
{
    return ui_->LabDriverVersion;
}

QLabel* TInfoAbout::LabDisplayVersion() const
{
    return ui_->LabDisplayVersion;
}

QPushButton* TInfoAbout::Button1() const
{
    return ui_->Button1;
}

void TInfoAbout::setVersions(const std::optional<QString>& driverIdentity, bool displayConnected,
                             const std::optional<QString>& displayIdentity)
{
    ui_->LabDriverVersion->setText(driverIdentity.value_or(QStringLiteral("?")));
    // If the display is not connected, its identity is ignored even when present. If it is
    // connected but its identity is nullopt, "?" is shown.
    ui_->LabDisplayVersion->setText(displayConnected ? displayIdentity.value_or(QStringLiteral("?"))
                                                     : QStringLiteral("display not connected"));
}

QString TInfoAbout::programVersion()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(QZ_VERSION_MAJOR)
        .arg(QZ_VERSION_MINOR)
        .arg(QZ_VERSION_RELEASE)
        .arg(QZ_VERSION_BUILD);
}

} // namespace qz
