#pragma once
// indi_qz: the QZ as one INDI device "QZ", a focuser with the rotator
// interface. It holds the unit through its owner (device::Unit: our own link
// layer opens the port, identifies the unit and uploads its parameters as the
// panel does), drives the owner's polling cycle from the driver's timer, so
// temperature compensation runs here as in the panel, and serves the
// standard focuser and rotator properties plus the unit's own extras. Every
// move goes through the owner or MotionAdapter, so it is refused where the
// panel refuses it.
//
// Temperature compensation (settings shared with the panel in cfg.ini,
// [TEMPCOMP]): TEMP_COMPENSATION (INDI_ENABLED/INDI_DISABLED),
// TEMP_COEFFICIENT.COEFFICIENT (steps per degree C), TEMP_COMPENSATION_HOLD
// (HOLD/RELEASE: a client's exposure), TEMP_COMPENSATION_STATE (STATE,
// DETAIL: why it waits or pauses), and the fit learned from the saved
// positions: TEMP_FIT (COUNT, SPREAD in degrees C, SLOPE and UNCERTAINTY in
// steps per degree C), computed by TEMP_FIT_ACTION.LEARN and taken as the
// coefficient by TEMP_FIT_ACTION.APPLY.
//
// Threads: INDI's event loop only; a transaction blocks it for at most two
// attempts of the port's 500 ms read time-out.

#include "IndiRules.h"

#include <libindi/indifocuser.h>
#include <libindi/indirotatorinterface.h>

#include <memory>
#include <string>

class QCoreApplication;

namespace qz {
class CommObjClass;
class PCD_Communication;
class TConf;
namespace device {
class Session;
class Unit;
struct StatusSnapshot;
} // namespace device
} // namespace qz

namespace qz::indi {

class MotionAdapter;

class QzDriver : public INDI::Focuser, public INDI::RotatorInterface {
public:
    QzDriver();
    ~QzDriver() override;

    static constexpr const char* DeviceName = "QZ";
    static constexpr uint32_t DefaultPollMs = 250;

    const char* getDefaultName() override { return DeviceName; }
    bool initProperties() override;
    void ISGetProperties(const char* dev) override;
    bool updateProperties() override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;

protected:
    bool Connect() override;
    bool Disconnect() override;
    void TimerHit() override;
    bool saveConfigItems(FILE* fp) override;

    // Focuser
    IPState MoveAbsFocuser(uint32_t targetTicks) override;
    IPState MoveRelFocuser(FocusDirection dir, uint32_t ticks) override;
    bool AbortFocuser() override;
    bool SetFocuserMaxPosition(uint32_t ticks) override;
    bool SetFocuserBacklash(int32_t steps) override;
    bool SetFocuserBacklashEnabled(bool enabled) override;

    // Rotator
    IPState MoveRotator(double angle) override;
    bool SyncRotator(double angle) override;
    IPState HomeRotator() override;
    bool AbortRotator() override;

private:
    bool ensureSession();
    IPState moveFocuserTo(std::int64_t steps);
    // False, with the property in alert and a log line, when a value of the
    // request is not finite, outside its element's advertised range, or not
    // whole where the property counts steps (see NumberRefusal).
    bool acceptNumbers(const char* name, const double values[], char* names[], int n);
    IPState homeFocuser();
    void refresh(const device::StatusSnapshot& s);
    void refreshLimits();
    void lineLost(const std::string& why);
    void readDisplayVersion(bool present);
    void defineExtras();
    void deleteExtras();
    void showTempComp();
    bool tempCompSwitch(const char* name, ISState* states, char* names[], int n);
    void learnFit();

    // First, so that it goes last: the device layer's objects need it.
    std::unique_ptr<QCoreApplication> app_;
    // The unit's owner; INDI's timer drives its cadence (pollOnce).
    std::unique_ptr<device::Unit> unit_;
    TConf* conf_ = nullptr;
    device::Session* session_ = nullptr;
    std::unique_ptr<MotionAdapter> motion_;
    PCD_Communication* display_ = nullptr;
    bool displayPresent_ = false;
    int timerId_ = -1;
    MoveWatch focuserMove_;
    MoveWatch rotatorMove_;
    bool focuserHoming_ = false;
    bool rotatorHoming_ = false;

    // Connection
    IText PortT[1]{};
    ITextVectorProperty PortTP;

    // Focuser extras
    INumber TemperatureN[1];
    INumberVectorProperty TemperatureNP;

    // Rotator limits as the unit keeps them (set on the unit, not here)
    INumber RotatorLimitsN[2];
    INumberVectorProperty RotatorLimitsNP;

    // The unit's own group
    IText VersionT[2]{};
    ITextVectorProperty VersionTP;
    IText DiagnosisT[2]{};
    ITextVectorProperty DiagnosisTP;
    ILight StatusL[7];
    ILightVectorProperty StatusLP;
    ISwitch TorqueS[2];
    ISwitchVectorProperty TorqueSP;
    ISwitch HomingS[2];
    ISwitchVectorProperty HomingSP;
    ISwitch ResetDiagnosisS[1];
    ISwitchVectorProperty ResetDiagnosisSP;

    // Temperature compensation
    ISwitch TempCompS[2];
    ISwitchVectorProperty TempCompSP;
    INumber TempCoefN[1];
    INumberVectorProperty TempCoefNP;
    ISwitch TempHoldS[2];
    ISwitchVectorProperty TempHoldSP;
    IText TempStateT[2]{};
    ITextVectorProperty TempStateTP;
    INumber TempFitN[4];
    INumberVectorProperty TempFitNP;
    ISwitch TempFitS[2];
    ISwitchVectorProperty TempFitSP;
    bool fitReady_ = false;
};

} // namespace qz::indi
