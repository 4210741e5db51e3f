// The library's only entry points. Nothing may escape across them: an
// exception in the caller's process would end it.

#include "Protocol.h"

#include <new>

#ifdef _WIN32
#define QZBUS_EXPORT extern "C" __declspec(dllexport)
#else
#define QZBUS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QZBUS_EXPORT TVyxMSBus* _CreateClassInstance()
{
    try {
        return new (std::nothrow) qzbus::TVyxMSBusProtocol();
    } catch (...) {
        return nullptr;
    }
}

QZBUS_EXPORT void _DestroyClassInstance(TVyxMSBus* object)
{
    if (!object)
        return;
    try {
        delete static_cast<qzbus::TVyxMSBusProtocol*>(object);
    } catch (...) {
    }
}

QZBUS_EXPORT bool _GetDLLVersion(DLLVersion* version)
{
    if (!version)
        return false;
    version->major = QZ_VERSION_MAJOR;
    version->minor = QZ_VERSION_MINOR;
    version->release = QZ_VERSION_RELEASE;
    version->build = QZ_VERSION_BUILD;
    return true;
}
