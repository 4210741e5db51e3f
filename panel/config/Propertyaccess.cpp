/*
 * Reads and writes the cells of the configuration document and moves single properties over the
 * link. FindProperty locates a property under a device's config, DescribeProperty turns its code,
 * type and format into a PropertyInfo, and FindRow/FindCell walk a configData or deviceData block
 * down to one cell, noting whether it is kept as hex. ReadProperty and WriteProperty pass the
 * locateLive checks, talk to the unit through comm_, and only after the link succeeds record the
 * value in deviceData row 0. The GetDeviceValue calls and SetDeviceValue touch only the document,
 * never the link.
 */
#include "Communicationobjects.h"
#include "ConfigText.h"
#include "Configmodule.h"

#include <cstring>
#include <variant>

namespace qz {

namespace {

QString notFound(const QString& device, const QString& mname)
{
    return QStringLiteral("Property not found (") + device + QLatin1Char('/') + mname + QLatin1Char(')');
}

QString invalidCode(const QString& device, const QString& mname)
{
    return QStringLiteral("Invalid serial code (") + device + QLatin1Char('/') + mname + QLatin1Char(')');
}

// Row and column are put in the text as given, so an out-of-range request such as row -1 shows as
// "row -1".
QString outOfRange(const QString& device, const QString& mname, int row, int column)
{
    return QStringLiteral("Element out of range (%1/%2 row %3 col %4)").arg(device, mname).arg(row).arg(column);
}

// Row and column travel as single bytes; anything wider would address another element.
bool elementInRange(int row, int column)
{
    return row >= 0 && row <= 255 && column >= 0 && column <= 255;
}

// The cell of data (configData or deviceData) at row/column.
std::optional<CellRef> dataCell(XmlNode property, const char* data, int row, int column)
{
    // A property without that data child gives an empty node, so FindRow finds no row and the
    // result is nullopt rather than an error.
    const XmlNode r = TConf::FindRow(property.child(data), row);
    if (!r)
        return std::nullopt;
    return TConf::FindCell(r, column);
}

// A missing cell gives an empty string, a text cell its trimmed text unconverted, and a hex cell
// the parsed number, or an empty string when the text does not parse.
QVariant cellValue(const std::optional<CellRef>& cell)
{
    if (!cell)
        return QString();
    const QString text = TConf::TextOf(cell->cell).trimmed();
    if (!cell->hex)
        return text;
    const auto n = config::parseCellNumber(text);
    return n ? QVariant(*n) : QVariant(QString());
}

void setCellText(const CellRef& ref, const QVariant& value)
{
    // All existing children are removed first so the cell ends up with exactly one text node;
    // appending alone would leave the old text beside the new. The f attribute is left as it was,
    // so a hex cell stays hex.
    const QString text = ref.hex ? config::hexCellText(value) : value.toString();
    XmlNode cell = ref.cell;
    while (cell.first_child())
        cell.remove_child(cell.first_child());
    cell.append_child(pugi::node_pcdata).set_value(text.toUtf8().constData());
}

// A live property located and described for one element access.
struct LiveProperty {
    XmlNode element;
    PropertyInfo info;
};

// The checks every live access makes before it touches the link; the error
// text when one of them fails.
std::variant<LiveProperty, QString> locateLive(const TConf& conf, const QString& device, const QString& mname, int row,
                                               int column)
{
    // The checks run in a fixed order (document active, property found, code in one byte, element
    // in range) and the first failure is the one reported.
    if (!conf.IsActive())
        return QStringLiteral("No configuration in memory");
    // Code 0 is ignored here because a non-empty mname selects lookup by name; an empty mname
    // would instead look for code 0.
    const XmlNode p = conf.FindProperty(device, 0, mname);
    if (!p)
        return notFound(device, mname);
    const PropertyInfo info = TConf::DescribeProperty(p);
    // A code outside one byte would address some other parameter on the wire.
    if (info.code < 0)
        return invalidCode(device, mname);
    if (!elementInRange(row, column))
        return outOfRange(device, mname, row, column);
    return LiveProperty{p, info};
}

} // namespace

// No cell is ever created: the value lands only where the document already has deviceData at that
// row and column, otherwise false.
bool TConf::StoreDeviceValue(XmlNode property, int row, int column, const QVariant& value)
{
    const auto cell = dataCell(property, "deviceData", row, column);
    if (!cell)
        return false;
    setCellText(*cell, value);
    return true;
}

// With a non-empty mname the match is by name, ignoring case, and code is not looked at; with an
// empty mname the trimmed code attribute is compared as an integer. The first match wins. An
// unknown device yields an empty config node, so the loop does not run and an empty node comes
// back.
XmlNode TConf::FindProperty(const QString& device, int code, const QString& mname) const
{
    const XmlNode config = FindDevice(device).child("config");
    for (XmlNode p = config.child("property"); p; p = p.next_sibling("property")) {
        if (!mname.isEmpty()) {
            if (AttributeOf(p, "mname").compare(mname, Qt::CaseInsensitive) == 0)
                return p;
        } else {
            bool ok = false;
            const int c = AttributeOf(p, "code").trimmed().toInt(&ok);
            if (ok && c == code)
                return p;
        }
    }
    return {};
}

PropertyInfo TConf::DescribeProperty(XmlNode property)
{
    PropertyInfo info;
    bool ok = false;
    // Example: code " 300 " parses to 300, falls outside 0..255 and becomes -1; "abc" also becomes
    // -1.
    const int code = AttributeOf(property, "code").trimmed().toInt(&ok);
    info.code = (ok && code >= 0 && code <= 255) ? code : -1;

    // Any type other than vector or matrix, including a missing one, is treated as Single.
    const QString type = TextOf(property.child("type")).trimmed().toLower();
    info.shape = type == QLatin1String("vector")   ? PropShape::Vector
                 : type == QLatin1String("matrix") ? PropShape::Matrix
                                                   : PropShape::Single;

    const PropertyInfo format = DescribeFormat(TextOf(property.child("format")));
    info.size = format.size;
    info.isSigned = format.isSigned;
    return info;
}

PropertyInfo TConf::DescribeFormat(const QString& format)
{
    PropertyInfo info;
    // The tests run in this order, so "U8" gives 1, "I16" 2 and "U32" 4; a format with none of
    // these gives size 0, which the transfer and write paths refuse.
    info.size = format.contains(QLatin1Char('8'))      ? 1
                : format.contains(QLatin1String("16")) ? 2
                : format.contains(QLatin1String("32")) ? 4
                                                       : 0;
    // Signedness is decided only by the absence of 'U', so "I16" is signed and so is a format that
    // matched no size.
    info.isSigned = !format.contains(QLatin1Char('U'));
    return info;
}

XmlNode TConf::FindRow(XmlNode data, int row)
{
    if (row < 0)
        return {};
    int i = 0;
    // Only r children are counted, so other nodes between rows do not shift the index.
    for (XmlNode r = data.child("r"); r; r = r.next_sibling("r"), ++i) {
        if (i == row)
            return r;
    }
    return {};
}

std::optional<CellRef> TConf::FindCell(XmlNode row, int column)
{
    if (column < 0)
        return std::nullopt;
    // The representation carries over from earlier cells of the row: a row
    // marks its first cell and the rest follow it.
    bool hex = false;
    int i = 0;
    for (XmlNode c = row.child("c"); c; c = c.next_sibling("c"), ++i) {
        // Example: f="hex" on cell 0 and no f on cell 1 makes cell 1 hex too; f="string" on cell 2
        // switches cell 2 and those after it back to text.
        const char* f = c.attribute("f").value();
        if (std::strcmp(f, "hex") == 0)
            hex = true;
        else if (std::strcmp(f, "string") == 0)
            hex = false;
        if (i == column)
            return CellRef{c, hex};
    }
    return std::nullopt;
}

int TConf::VectorLength(XmlNode property)
{
    // The length comes from deviceData, not configData, also when a download later reads
    // configData; a missing deviceData or row 0 gives 0.
    const XmlNode row = FindRow(property.child("deviceData"), 0);
    int n = 0;
    // Counting starts at the first c child but then steps over every following sibling whatever
    // its name.
    for (XmlNode c = row.child("c"); c; c = c.next_sibling())
        ++n;
    return n;
}

// A missing property gives the integer 0, while a missing cell gives an empty string through
// cellValue, so callers see two different empty results.
QVariant TConf::GetDeviceValue(const QString& device, const QString& mname, int row, int column) const
{
    const XmlNode p = FindProperty(device, 0, mname);
    if (!p)
        return 0;
    return cellValue(dataCell(p, "deviceData", row, column));
}

QVariant TConf::GetDeviceValueByCode(const QString& device, int code, int row, int column) const
{
    const XmlNode p = FindProperty(device, code, QString());
    if (!p)
        return 0;
    return cellValue(dataCell(p, "deviceData", row, column));
}

// Changes only the cached deviceData; nothing is sent to the unit. False when the property or its
// cell is missing.
bool TConf::SetDeviceValue(const QString& device, const QString& mname, int row, int column, const QVariant& value)
{
    const XmlNode p = FindProperty(device, 0, mname);
    return p && StoreDeviceValue(p, row, column, value);
}

// value is assigned only on success; the result is empty then and the error text otherwise.
QString TConf::ReadProperty(const QString& device, const QString& mname, int row, int column, std::int32_t& value)
{
    auto located = locateLive(*this, device, mname, row, column);
    if (const auto* error = std::get_if<QString>(&located))
        return *error;
    const auto& [p, info] = std::get<LiveProperty>(located);

    // locateLive has already held the code to 0..255, so the byte keeps its whole value.
    const auto code = static_cast<std::uint8_t>(info.code);
    bool ok = false;
    QString failure;
    switch (info.shape) {
    case PropShape::Single:
        // A missing comm_ is reported as the same communication error as a failed read.
        ok = comm_ && comm_->ReadSingle(code);
        failure = QStringLiteral("Read communication error (single el)");
        break;
    case PropShape::Vector:
        ok = comm_ && comm_->ReadVectorElement(code, static_cast<std::uint8_t>(column));
        failure = QStringLiteral("Read communication error (vector el)");
        break;
    case PropShape::Matrix:
        ok = comm_ && comm_->ReadMatrixElement(code, static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
        failure = QStringLiteral("Read communication error (matrix el)");
        break;
    }
    if (!ok)
        return failure;

    // The reply bytes are decoded with the property's own size and signedness, so a U8 reply of
    // 200 stays 200 while an I8 one would read as -56.
    value = CommObjClass::DecodeValue(comm_->GetReplyData(), comm_->GetReplyLength(), info.size, info.isSigned);
    // The cache keeps one row, also for a matrix read.
    StoreDeviceValue(p, 0, column, QVariant(static_cast<qint64>(value)));
    return {};
}

QString TConf::WriteProperty(const QString& device, const QString& mname, int row, int column, std::int32_t value)
{
    auto located = locateLive(*this, device, mname, row, column);
    if (const auto* error = std::get_if<QString>(&located))
        return *error;
    const auto& [p, info] = std::get<LiveProperty>(located);

    const auto code = static_cast<std::uint8_t>(info.code);

    // Matrix writes are refused before any byte goes to the unit.
    if (info.shape == PropShape::Matrix)
        return QStringLiteral("Write matrix element not implemented yet");
    // Without a size there are no value bytes: refuse rather than send an
    // empty write the unit would read as a malformed request.
    if (info.size == 0) {
        return (info.shape == PropShape::Single
                    ? QStringLiteral("Invalid data size writing single data for serialcode ")
                    : QStringLiteral("Invalid data size writing vector data for serialcode ")) +
               QString::number(info.code);
    }

    // A value the format cannot hold would reach the unit cut to its low bytes.
    if (!config::fitsFormat(value, info.size, info.isSigned)) {
        // For example 300 for a one-byte unsigned format would arrive as its low byte, 44.
        return QStringLiteral("Value out of range for property %1/%2: %3 does not fit %4")
            .arg(device, mname)
            .arg(value)
            .arg(TextOf(p.child("format")).trimmed());
    }

    const std::vector<std::uint8_t> bytes = CommObjClass::EncodeValue(value, info.size, info.isSigned);
    const int n = static_cast<int>(bytes.size());
    if (info.shape == PropShape::Single) {
        if (!comm_ || !comm_->WriteSingle(code, bytes.data(), n))
            return QStringLiteral("Write error download serialcode ") + QString::number(info.code);
    } else {
        if (!comm_ || !comm_->WriteVectorElement(code, static_cast<std::uint8_t>(column), bytes.data(), n))
            return QStringLiteral("Write error download serialcode %1 - col:%2").arg(info.code).arg(column);
    }
    // The cache is updated only after the unit accepted the write, and like a read it goes to row
    // 0.
    StoreDeviceValue(p, 0, column, QVariant(static_cast<qint64>(value)));
    return {};
}

// Reads element 0,0 and drops the number; what remains is the refreshed deviceData cell and the
// error text.
QString TConf::ReadParameter(const QString& device, const QString& mname)
{
    std::int32_t value = 0;
    return ReadProperty(device, mname, 0, 0, value);
}

} // namespace qz
