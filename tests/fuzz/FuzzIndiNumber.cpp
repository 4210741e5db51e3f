// The INDI driver's check of a client's number. Input: the value, the
// advertised minimum and maximum (eight bytes each, any bit pattern: NaN,
// infinities, subnormals) and a byte whose low bit asks for a whole number.
// An accepted value is finite, inside a real range, whole when asked, and
// its step count (when it has one) is exactly the value.
#include "IndiRules.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

double at(const std::uint8_t* data, std::size_t i)
{
    double d;
    std::memcpy(&d, data + i * sizeof d, sizeof d);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3 * sizeof(double) + 1)
        return 0;
    const double value = at(data, 0);
    const qz::indi::NumberLimits limits{at(data, 1), at(data, 2), (data[3 * sizeof(double)] & 1) != 0};
    const std::string refusal = qz::indi::NumberRefusal(value, limits);
    const std::optional<std::int32_t> whole = qz::indi::WholeNumber(value, limits);
    if (!refusal.empty()) {
        require(!whole);
        return 0;
    }
    require(std::isfinite(value));
    if (limits.min < limits.max)
        require(value >= limits.min && value <= limits.max);
    if (limits.whole)
        require(value == std::floor(value));
    if (whole)
        require(static_cast<double>(*whole) == value);
    return 0;
}
