#pragma once
// One reading of the unit as qzctl prints it: the snapshot's values turned
// into the panel's units, as text for people and as one JSON object per line
// for scripts. The JSON keys are a stable interface (README, "qzctl status").

#include "Status.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace qzctl {

struct AxisReading {
    std::int32_t steps = 0;
    bool moving = false;
    bool origin = false;
    bool diagnosis = false;
    std::int32_t errorCode = 0;
};

struct Reading {
    QString port;
    qz::device::UnitIdentity driver;
    bool displayConnected = false;
    bool awake = false;
    std::uint32_t statusRegister = 0;
    std::int32_t temperatureTenths = 0; // tenths of a degree Celsius
    QString lengthUnit;                 // "um" or "uin"
    AxisReading focuser;
    double focuserPosition = 0; // in lengthUnit
    AxisReading rotator;
    double cameraAngle = 0;     // degrees: the rotator's angle plus the camera offset
    double mechanicalAngle = 0; // degrees
    std::int32_t offsetSteps = 0;
};

// Fixed-point text with '.' whatever the locale; never "-0.0".
QString fixed(double value, int decimals);

// Several lines, each "name  value", ending with a line break.
// The status register's set bits by name, in bit order ("no bit set" for 0).
QStringList statusBitNames(std::uint32_t reg);
QString readingText(const Reading& r);
// One JSON object on one line, without the line break.
QByteArray readingJson(const Reading& r);

} // namespace qzctl
