/*
 * Splits the raw status register into the booleans StatusSnapshot exposes, so setStatus keeps the
 * stored word and its derived axis, awake and display flags in step.
 */
#include "Status.h"

namespace qz::device {

AxisBits axisBits(std::uint32_t reg, Axis axis)
{
    const bool foc = axis == Axis::Focuser;
    AxisBits b;
    b.moving = hasBits(reg, foc ? status::FocMoving : status::RotMoving);
    b.diagnosis = hasBits(reg, foc ? status::FocDiagnosis : status::RotDiagnosis);
    b.origin = hasBits(reg, foc ? status::FocOrigin : status::RotOrigin);
    return b;
}

void StatusSnapshot::setStatus(std::uint32_t reg)
{
    statusRegister = reg;
    // Slots follow the Axis values: 0 focuser, 1 rotator.
    axis[0] = axisBits(reg, Axis::Focuser);
    axis[1] = axisBits(reg, Axis::Rotator);
    awake = driverAwake(reg);
    displayConnected = hasBits(reg, status::DisplayConnected);
}

} // namespace qz::device
