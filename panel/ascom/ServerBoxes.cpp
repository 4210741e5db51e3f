/*
 * Holds the interactive parts of registration and shutdown. The platform check shows an error box
 * when PlatformVersion is not positive. Profile registration runs for one coclass and only in a
 * register or unregister mode. The close confirmation is asked while driver objects are alive.
 */
#include "Ascomstandardscommon.h"

#include "Dialogs.h"
#include "Qzcontrolpanel_tlb.h"
#include "Translator.h"

// The server layer's questions and boxes: the parts a program with a window
// adds to it (qzascom); the program without one never asks.

namespace qz::ascom {

bool CheckAscomPlatform(const QString& profilePath, const QString& platformRecord)
{
    if (PlatformVersion(profilePath, platformRecord) > 0)
        return true;
    dialogs().messageBox(nullptr, ApplicationTitle, QStringLiteral("Unable register ASCOM driver!"), box::Ok);
    return false;
}

void AscomRegistration(const tlb::CoClass& coClass, StartMode mode, const StorePaths& paths)
{
    // The platform check comes before the mode check, so it runs, and may show its box, in every
    // start mode.
    if (!CheckAscomPlatform(paths.profile, paths.platformRecord))
        return;
    if (!IsRegisterMode(mode) && !IsUnregisterMode(mode))
        return;
    Profile profile(paths.profile);
    // DeviceType is set before Register or Unregister.
    profile.DeviceType = coClass.deviceType;
    if (IsRegisterMode(mode))
        profile.Register(coClass.progId, coClass.description);
    else
        profile.Unregister(coClass.progId);
}

bool ComServer::confirmClose(QWidget* parent) const
{
    // With no live objects the window closes without a question; otherwise only a Yes answer
    // allows it.
    if (objectCount() <= 0)
        return true;
    const QString text =
        QStringLiteral("There are still active COM objects in this application.  One or more clients may have "
                       "references to these objects, so manually closing ") +
        QStringLiteral("this application may cause those client application(s) to fail.\r\n\r\nAre you sure you "
                       "want to close this application?");
    return dialogs().messageBox(parent, QStringLiteral("COM Server Warning"), text, box::YesNo | box::IconWarning) ==
           Answer::Yes;
}

} // namespace qz::ascom
