#pragma once
// PCD_Communication: the PC side of the mailbox between the PC and the hand
// display. The mailbox is one vector parameter of the driver (normally
// "id_pc_display_comm", seven U8 elements): the PC writes a request code into
// element 0; the display answers with the code's bitwise complement in
// element 0 (255 means it refuses) and, for the identity request, fills
// elements 1 to 6. Every mailbox access is one parameter read or write on the
// unit through the configuration document, so the mailbox must be described
// in the loaded configuration; without it every operation fails.
//
// Operations return false at the first failed step; the document's error
// text is not passed on. Thread: user-interface thread only; each access
// blocks for one link transaction.

#include <QString>

#include <cstdint>
#include <string>

namespace qz {

class TConf;

class PCD_Communication {
public:
    enum Request : std::uint8_t { kClear = 0, kNotify = 1, kEnterProgramming = 2, kReadIdentity = 3 };
    // Element 0 value with which the display turns a request down.
    static constexpr std::uint8_t kRefused = 255;

    // conf is not owned and must outlive this object. timeoutMs bounds
    // WaitAnswer (measured with qz::clock()).
    PCD_Communication(TConf* conf, const QString& deviceName, const QString& mailboxName, int timeoutMs);

    // Element 0 := value (row 0, column 0). True when the write succeeded.
    bool WriteMailbox(std::uint8_t value);
    // One element, read live from the unit, as a byte (the low 8 bits).
    bool ReadMailbox(int element, std::uint8_t& value);
    // Polls element 0, without pause between reads, until it holds the
    // complement of code (true), holds 255 or a read fails (false), or the
    // timeout has passed since the first read (false). May overrun the
    // timeout by the length of one read.
    bool WaitAnswer(std::uint8_t code);

    // Request 1: tells the display that parameters it shows have changed. No answer awaited.
    bool NotifyDisplay();
    // Clear, request 2, wait for 253: the display enters its boot loader.
    bool EnterDisplayProgramming();
    // Clear, request 3, wait for 252, then elements 1..6 into the identity
    // fields below. On any failure all five fields are 0.
    bool ReadDisplayIdentity();

    // Display identity of the last ReadDisplayIdentity (zeros until then or after a failure).
    std::uint16_t ident_m = 0;
    std::uint8_t ident_c = 0;
    std::uint8_t version_major = 0;
    std::uint8_t version_minor = 0;
    std::uint8_t ident_ms = 0;
    // major "." minor " (M:" m " C:" c " MS:" ms ")"
    std::string IdentityText() const;

    const QString& deviceName() const { return deviceName_; }
    const QString& mailboxName() const { return mailboxName_; }
    int timeoutMs() const { return timeoutMs_; }

private:
    TConf* conf_;
    QString deviceName_;
    QString mailboxName_;
    int timeoutMs_;
};

} // namespace qz
