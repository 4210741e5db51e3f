/*
 * Maps a connection outcome to its fixed English message; outcomes without a message of their own
 * give an empty string.
 */
#include "ConnectTexts.h"

namespace qz::device {

QString ConnectOutcomeText(ConnectOutcome outcome)
{
    switch (outcome) {
    case ConnectOutcome::PortNotOpen:
        return QStringLiteral("Serial port not valid! Unable to open serial port. Please make sure serial port is "
                              "not busy");
    case ConnectOutcome::NoAnswer:
        return QStringLiteral("Device connection error. Unable to connect DromiFoc driver. Please check connection "
                              "and serial port number");
    case ConnectOutcome::WrongSocket:
        return QStringLiteral("Device connection error. Please change PC plug in DromiFoc connection (display <---> "
                              "PC inverted)");
    case ConnectOutcome::UploadFailed:
    // UploadFailed and Ok break out to the empty string returned below, and so does any value not
    // listed.
    case ConnectOutcome::Ok: break;
    }
    return QString();
}

} // namespace qz::device
