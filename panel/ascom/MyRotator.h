#pragma once
// TMyRotatorImpl: the rotator driver object behind "QZControlPanel.MyRotator".
// Angles are camera angles in degrees. The rotator may travel past a full
// turn within its limits: Position folds the camera angle into [0, 360) and
// every move picks which of a and a - 360 to drive to (ChooseTurn). Every
// member except SetupDialog writes one call-log line tagged "ROT".

#include "AscomInterfaces.h"
#include "DriverObject.h"

namespace qz::ascom {

class TMyRotatorImpl final : public IRotator, public DriverObject {
public:
    explicit TMyRotatorImpl(DriverHost& host);

    HRESULT get_CanReverse(WordBool* value) override;
    HRESULT get_Connected(WordBool* value) override;
    HRESULT set_Connected(WordBool value) override;
    HRESULT get_IsMoving(WordBool* value) override;
    HRESULT get_Position(float* value) override;
    // Writes 0 out, logs, then fails 0x80040400.
    HRESULT get_Reverse(WordBool* value) override;
    HRESULT set_Reverse(WordBool value) override;
    HRESULT get_StepSize(float* value) override;
    // The service page's rotator target field; fails when it holds no number.
    HRESULT get_TargetPosition(float* value) override;
    // Main thread from here on.
    HRESULT Halt() override;
    // Relative move by offset degrees from the folded camera angle.
    HRESULT Move(float offset) override;
    // Fails 0x80040405 "Not valid angle" outside [0, 360); nothing moves.
    HRESULT MoveAbsolute(float angle) override;
    HRESULT SetupDialog() override;
    // The unit's own angle: the camera angle without the offset, folded.
    HRESULT get_MechanicalPosition(float* value);
    // Absolute move to a mechanical angle in [0, 360) through the device
    // layer's rule (which turn, the offset left out).
    HRESULT MoveMechanical(float angle);
    // Makes the present position read angle by the camera angle offset.
    HRESULT Sync(float angle);

private:
    // Chooses the turn for target a from the camera angle and hands it to
    // the controller unless the rotator is moving.
    HRESULT driveTo(double a, const DriverSnapshot& s);
};

} // namespace qz::ascom
