#pragma once
// What both driver objects share: the client's link flag FLinked, the link
// read and write rules, the call log lines and the error report.
//
// Threads: the getters that read only cached values may run on any thread
// (FLinked is atomic); set_Link, Halt, Move and SetupDialog run on the main
// thread (see DriverHost.h).

#include "Automation.h"
#include "DriverHost.h"
#include "Qzcontrolpanel_tlb.h"

#include <QString>

#include <atomic>

namespace qz::ascom {

class DriverObject {
public:
    WordBool linkFlag() const { return FLinked.load(); }
    const tlb::CoClass& coClass() const { return class_; }
    // An asynchronous connect in progress for this client (Connecting).
    bool connecting() const { return connecting_.load(); }
    void setConnecting(bool v) { connecting_.store(v); }

protected:
    DriverObject(DriverHost& host, const tlb::CoClass& coClass, QString connectionErrorPrefix)
        : host_(host), class_(coClass), connectionErrorPrefix_(std::move(connectionErrorPrefix))
    {
    }
    ~DriverObject() = default;

    // Sets the thread's error information for this object's interface and
    // returns code.
    HRESULT fail(HRESULT code, const QString& description) const;
    void logOut(const QString& message) const;
    void logIn(const QString& message) const;
    // "name(" value ")" with the value as the log writes it.
    static QString call(const char* name, long long value);
    static QString call(const char* name, double value);

    // True only when the unit is linked and this client holds the link;
    // otherwise false and FLinked is cleared. Logs name(v), out.
    HRESULT readLink(const char* name, WordBool* value);
    // FLinked = v, logs name(v) in, takes (v == -1) or gives back the link;
    // a take is held once per object, whatever the number of calls.
    HRESULT writeLink(const char* name, WordBool value);

    DriverHost& host_;
    const tlb::CoClass& class_;
    std::atomic<WordBool> FLinked{VariantFalse};

private:
    QString connectionErrorPrefix_;
    std::atomic<bool> connecting_{false};
    std::atomic<bool> held_{false}; // this object holds one of the unit's client takes
};

} // namespace qz::ascom
