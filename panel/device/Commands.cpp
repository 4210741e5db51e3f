/*
 * Builds the Request for each command: the command byte plus a payload that is either empty or a
 * single byte derived from the axis.
 */
#include "Commands.h"

#include "Communicationobjects.h"

namespace qz::device {

std::uint8_t axisMask(Axis axis)
{
    return static_cast<std::uint8_t>(1u << static_cast<int>(axis));
}

Request jogStartRequest(Axis axis, bool fast, bool inward)
{
    const int a = static_cast<int>(axis);
    std::uint8_t b = axisMask(axis);
    // The jog byte packs one bit per axis in three pairs: bits 0-1 select the axis, bits 2-3 fast
    // and bits 4-5 inward. For example, rotator fast inward gives 0x2A.
    if (fast)
        b |= static_cast<std::uint8_t>(1u << (2 + a));
    if (inward)
        b |= static_cast<std::uint8_t>(1u << (4 + a));
    return {kCmdJogStart, {b}};
}

Request stopRequest(Axis axis)
{
    return {kCmdStop, {axisMask(axis)}};
}

Request homingRequest(Axis axis)
{
    return {kCmdHomingStart, {axisMask(axis)}};
}

Request torqueRequest(bool on, std::uint8_t mask)
{
    return {on ? kCmdTorqueOn : kCmdTorqueOff, {mask}};
}

Request resetDiagnosisRequest()
{
    return {kCmdResetDiagnosis, {}};
}

} // namespace qz::device
