#pragma once
// TMyFocuserImpl: the focuser driver object behind "QZControlPanel.MyFocuser".
// An absolute focuser in whole motor steps; the step size is in micrometres.
// It holds nothing but its client's link flag: properties come from the
// cached poll (DriverHost::snapshot), commands go to the controller. Every
// member except SetupDialog writes one call-log line tagged "FOC".

#include "AscomInterfaces.h"
#include "DriverObject.h"

namespace qz::ascom {

class TMyFocuserImpl final : public IFocuser, public DriverObject {
public:
    explicit TMyFocuserImpl(DriverHost& host);

    HRESULT get_Absolute(WordBool* value) override;
    HRESULT get_IsMoving(WordBool* value) override;
    HRESULT get_Link(WordBool* value) override;
    HRESULT set_Link(WordBool value) override;
    HRESULT get_MaxIncrement(std::int32_t* value) override;
    HRESULT get_MaxStep(std::int32_t* value) override;
    // Fails with "Conversion error in GET FOCUSER CURRENT POSITION" when the
    // cached value is the undecodable mark 2147483647 (still written out).
    HRESULT get_Position(std::int32_t* value) override;
    HRESULT get_StepSize(double* value) override;
    HRESULT get_TempComp(WordBool* value) override;
    // Always 0x80040400, after logging.
    HRESULT set_TempComp(WordBool value) override;
    HRESULT get_TempCompAvailable(WordBool* value) override;
    // The action TempCompHold: on holds compensation (an exposure), off releases it.
    HRESULT TempCompHold(bool on);
    // The action FocusedMove: Move, and the target recorded with the
    // averaged temperature as a focused position.
    HRESULT FocusedMove(std::int32_t position);
    // The panel's temperature field; 0 when it holds no number.
    HRESULT get_Temperature(double* value) override;
    // Stops the focuser; the stop's own error is not reported. Main thread.
    HRESULT Halt() override;
    // Main thread; blocks while the settings dialog is open.
    HRESULT SetupDialog() override;
    // Starts an absolute move unless the focuser is moving. Always succeeds:
    // refusals and device errors show on the panel. Main thread.
    HRESULT Move(std::int32_t position) override;

private:
    HRESULT maxStep(const char* name, std::int32_t* value);
};

} // namespace qz::ascom
