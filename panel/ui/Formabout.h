#pragma once
// TInfoAbout: the versions of the program, the motor driver and the hand
// display. Not translated (made after the start-up translation).
//
// The controller passes what it knows: the driver's identity text when the
// unit is identified, whether the display is connected (status bit 14) and
// the display's identity text when its read succeeded. The box never reports
// an error: what it cannot know it shows as "?".

#include <QDialog>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace Ui {
class TInfoAbout;
}

namespace qz {

class TInfoAbout : public QDialog {
    Q_OBJECT
public:
    explicit TInfoAbout(QWidget* owner = nullptr);
    ~TInfoAbout() override;

    QLabel* InterfaceVersionValue() const;
    QLabel* LabDriverVersion() const;
    QLabel* LabDisplayVersion() const;
    QPushButton* Button1() const;

    // driverIdentity: nullopt when the unit is not identified.
    // displayIdentity: nullopt when the display's identity could not be read;
    // ignored when the display is not connected.
    void setVersions(const std::optional<QString>& driverIdentity, bool displayConnected,
                     const std::optional<QString>& displayIdentity);

    // major.minor.release.build of this program, in decimal.
    static QString programVersion();

private:
    std::unique_ptr<Ui::TInfoAbout> ui_;
};

} // namespace qz
