#pragma once
// The two service pages that drive property access and the raw parameter
// commands by hand:
//  - on the page "Configurazione", a property by name or code, read from the
//    document's cache or live from the unit, written to the unit, and the
//    tree refreshed;
//  - on the page TabDebugComandi, the four raw parameter commands with their
//    outcome, the reply bytes and the reply decoded in a chosen format.
//
// Fields are checked before anything is sent: a field that must hold a
// number and does not (or holds one outside what the command can carry)
// gives an error box naming the field, and nothing goes out. The read
// fields row and column of a property read count as 0 when they hold no
// number. Window thread only; each button blocks for one transaction.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qz::core {

struct PanelContext;

// "Esito: 1 - Last error: 0 - Last dev error: 0".
QString RawOutcomeText(bool ok, int lastError, int deviceError);
// Each byte as a blank and two upper-case hexadecimal digits: " 00 FF".
QString RawBytesText(const std::uint8_t* bytes, int n);

// The bytes typed as decimal values separated by blanks, each taken as its
// low 8 bits, at most MaxRawBytes of them; error holds the reason when the
// text is not such a list (then bytes is empty).
struct ByteList {
    std::vector<std::uint8_t> bytes;
    QString error;
};
inline constexpr int MaxRawBytes = 100;
ByteList ParseByteList(const QString& text);

// A whole decimal number (blanks around it allowed) within [min, max].
std::optional<int> ParseWhole(const QString& text, int min, int max);

class TestPages {
public:
    explicit TestPages(PanelContext& panel);

    // Connects the concern's actions and controls to its handlers (once, at start-up).
    void bind();

    // Property page.
    void Button1Click();  // read by name: live (ticked) or cached
    void Button10Click(); // read the cache by code
    void BitBtn5Click();  // write by name to the unit
    void Button9Click();  // refresh the tree

    // Raw parameter page.
    void bClick();       // read single element
    void Button4Click(); // read vector element
    void Button3Click(); // write single element
    void Button5Click(); // write vector element
    void Button6Click(); // "<<": encode the formatted value into the bytes field

private:
    enum class Raw { ReadSingle, ReadVector, WriteSingle, WriteVector };
    void runRaw(Raw kind);
    // The number in a field; an error box naming the field when there is none.
    std::optional<int> field(const QString& text, const QString& caption, int min, int max);

    PanelContext& p_;
};

} // namespace qz::core
