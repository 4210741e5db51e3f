#pragma once
// Identities of the driver server: the type library and the two published
// classes. These strings and GUIDs are what clients, the registry store and
// the profile store know the drivers by; they never change between versions.

#include <QString>

namespace qz::ascom::tlb {

inline const QString LibraryName = QStringLiteral("QZControlPanel");
inline constexpr int LibraryVersionMajor = 1;
inline constexpr int LibraryVersionMinor = 0;
inline constexpr int LibraryLocale = 0x0409;
inline const QString LIBID_QZControlPanel = QStringLiteral("{60539EEE-3FE3-4C7F-BA8F-6FBDA58C17B6}");

// The ASCOM master interfaces the library imports IFocuser and IRotator from.
inline const QString ImportedLibraryFile = QStringLiteral("AscomMasterInterfaces.tlb");
inline const QString LIBID_AscomMasterInterfaces = QStringLiteral("{76618F90-032F-4424-A680-802467A55742}");

inline const QString IID_IFocuser = QStringLiteral("{C2E3FE9C-01CD-440C-B8E3-C56EE9E4EDBC}");
inline const QString IID_IRotator = QStringLiteral("{49003324-8DE2-4986-BC7D-4D85E1C4CF6B}");

inline const QString CLSID_MyFocuser = QStringLiteral("{0941BE54-BB9F-4C0F-9229-838D5371FC94}");
inline const QString CLSID_MyRotator = QStringLiteral("{5530FDA3-CF85-48E8-B495-0FCAF527A78D}");

// Which items the connection settings dialog shows for a driver's setup.
enum SetupViewMode : int { RotatorOnly = 1, FocuserOnly = 2 };

struct CoClass {
    QString name; // coclass
    QString helpString;
    QString clsid;
    QString interfaceName; // default interface
    QString iid;
    QString progId;      // library name "." coclass; also the ASCOM driver identifier
    QString deviceType;  // ASCOM device type
    QString description; // ASCOM description
    QString logTag;      // tag of the call log lines
    int setupViewMode;
};

inline const CoClass MyFocuser{
    QStringLiteral("MyFocuser"),
    QStringLiteral("MyFocuser Object"),
    CLSID_MyFocuser,
    QStringLiteral("IFocuser"),
    IID_IFocuser,
    QStringLiteral("QZControlPanel.MyFocuser"),
    QStringLiteral("Focuser"),
    QStringLiteral("DromiFoc - Focuser for ASCOM standards"),
    QStringLiteral("FOC"),
    FocuserOnly,
};

inline const CoClass MyRotator{
    QStringLiteral("MyRotator"),
    QStringLiteral("MyRotator Object"),
    CLSID_MyRotator,
    QStringLiteral("IRotator"),
    IID_IRotator,
    QStringLiteral("QZControlPanel.MyRotator"),
    QStringLiteral("Rotator"),
    QStringLiteral("DromiFoc - Rotator for ASCOM standards"),
    QStringLiteral("ROT"),
    RotatorOnly,
};

} // namespace qz::ascom::tlb
