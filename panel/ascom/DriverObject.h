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
#include <mutex>
#include <optional>

namespace qz::ascom {

class DriverObject {
public:
    WordBool linkFlag() const { return FLinked.load(); }
    const tlb::CoClass& coClass() const { return class_; }
    // An asynchronous connect in progress for this client (Connecting).
    bool connecting() const { return connecting_.load(); }
    // Starts one: forgets the failure of an earlier one.
    void beginConnecting();
    // Ends it with the take's result and error information; a failure is
    // kept for the client, which learns of it only by asking afterwards.
    // Recorded before Connecting turns false, so a reader that sees false
    // also sees the failure.
    void endConnecting(HRESULT hr, std::optional<ErrorInfo> info);

    struct ConnectFailure {
        HRESULT code = S_Ok;
        std::optional<ErrorInfo> info;
    };
    // The failure not yet reported to the client, cleared by the read.
    std::optional<ConnectFailure> takeConnectFailure();
    // Why the last asynchronous connect failed ("" when it did not), until
    // the client tries again or gives the link back.
    QString lastConnectFailure() const;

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
    mutable std::mutex failureMutex_;
    std::optional<ConnectFailure> unreported_;
    QString lastFailure_;
    std::atomic<bool> held_{false}; // this object holds one of the unit's client takes
};

} // namespace qz::ascom
