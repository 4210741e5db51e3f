/*
 * Moves a device's whole property set between the document and the unit. CheckTransfer inspects
 * every listed property before anything is sent (stored-table acceptance on downloads, vector
 * length, configData values), TransferAll then walks the names with up to three tries per
 * property, reporting progress and pumping events between properties, and TransferProperty
 * dispatches on shape and direction. Uploads store each reply into deviceData row 0; downloads
 * read configData row 0 and leave the document unchanged.
 */
#include "Communicationobjects.h"
#include "ConfigText.h"
#include "Configmodule.h"
#include "ParameterTable.h"
#include "ProgressEvents.h"

#include <QCoreApplication>

namespace qz {

namespace {

// A retry starts the property over, so a vector download resends from column 0; the error of the
// last try is the one kept.
constexpr int kTriesPerProperty = 3;

QString codeText(const PropertyInfo& info)
{
    return QString::number(info.code);
}

// The column byte of a vector request addresses 256 elements; element 256
// would go out as element 0.
constexpr int kMaxVectorLength = 256;

// The configData cell's value for the wire, or the reason there is none.
std::optional<qint32> configValue(XmlNode property, const PropertyInfo& info, int column, QString& error)
{
    // Row 0 of configData is the only row read. error is set only on the paths that return
    // nullopt, and there are three: no cell, no number, or a number the format cannot hold.
    const QString mname = TConf::AttributeOf(property, "mname");
    const XmlNode row = TConf::FindRow(property.child("configData"), 0);
    const auto cell = !row ? std::nullopt : TConf::FindCell(row, column);
    if (!cell) {
        error = QStringLiteral("Missing value in configData of %1 (col %2)").arg(mname).arg(column);
        return std::nullopt;
    }
    const QString text = TConf::TextOf(cell->cell);
    // The untrimmed text is converted; trimming is only for the message.
    const auto value = config::cellToNumber(text, cell->hex);
    if (!value) {
        error = QStringLiteral("Value is not a number in configData of %1 (col %2): \"%3\"")
                    .arg(mname)
                    .arg(column)
                    .arg(text.trimmed());
        return std::nullopt;
    }
    if (!config::fitsFormat(*value, info.size, info.isSigned)) {
        error = QStringLiteral("Value out of range in configData of %1 (col %2): \"%3\" does not fit %4")
                    .arg(mname)
                    .arg(column)
                    .arg(text.trimmed(), TConf::TextOf(property.child("format")).trimmed());
        return std::nullopt;
    }
    return config::wireValue(*value);
}

QString vectorTooLong(XmlNode property, int n)
{
    return QStringLiteral("Vector too long in property %1: %2 elements, at most %3")
        .arg(TConf::AttributeOf(property, "mname"))
        .arg(n)
        .arg(kMaxVectorLength);
}

// What would make a property's transfer wrong rather than fail: a vector the
// link cannot address whole, a value in the file that is no number or does
// not fit its format. Checked for the whole set before anything is sent.
QString checkTransferable(XmlNode property, TransferDirection direction)
{
    // Matrices, size-0 formats and bad codes pass here; TransferProperty or the per-shape routines
    // reject them when their turn comes.
    const PropertyInfo info = TConf::DescribeProperty(property);
    if (info.shape == PropShape::Matrix || info.size == 0 || info.code < 0)
        return {};
    // The vector length is taken from deviceData also for a download, so configData must have at
    // least that many cells in row 0.
    const int n = info.shape == PropShape::Vector ? TConf::VectorLength(property) : 1;
    if (n > kMaxVectorLength)
        return vectorTooLong(property, n);
    // Uploads check only the length, since their values come from the unit.
    if (direction == TransferDirection::Download) {
        for (int column = 0; column < n; ++column) {
            QString error;
            if (!configValue(property, info, column, error))
                return error;
        }
    }
    return {};
}

} // namespace

// The first refused property ends the check and its reason is returned; the property list is
// chosen by direction.
QString TConf::CheckTransfer(const QString& device, TransferDirection direction) const
{
    if (!active_)
        return QStringLiteral("No configuration in memory");
    const QStringList names = ListProperties(device, direction == TransferDirection::Upload ? 0 : 1);
    for (const QString& name : names) {
        const XmlNode p = FindProperty(device, 0, name);
        // Only what the program knows as a stored setting goes: a file is
        // never trusted to say which code is harmless.
        if (direction == TransferDirection::Download && !table_.empty()) {
            const QString refused = config::AcceptStoredParameter(p, table_);
            if (!refused.isEmpty())
                return refused;
        }
        const QString error = checkTransferable(p, direction);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

QString TConf::UploadAll(const QString& device)
{
    return TransferAll(device, TransferDirection::Upload);
}

QString TConf::DownloadAll(const QString& device)
{
    return TransferAll(device, TransferDirection::Download);
}

// Without a progress window nothing is sent. sendEvent is synchronous, so the window has handled
// the event before this returns and the stack-held event is no longer used.
void TConf::Notify(int type, int value)
{
    if (!progress_)
        return;
    ProgressEvent e(static_cast<QEvent::Type>(type), value);
    QCoreApplication::sendEvent(progress_, &e);
}

QString TConf::TransferAll(const QString& device, TransferDirection direction)
{
    if (!active_)
        return QStringLiteral("No configuration in memory");
    const QStringList names = ListProperties(device, direction == TransferDirection::Upload ? 0 : 1);
    // A set that cannot go whole does not go at all: the unit never gets
    // half of a document that was refused.
    const QString refused = CheckTransfer(device, direction);
    if (!refused.isEmpty())
        return refused;
    // The maximum is the number of names; positions then run from 0 to count-1.
    Notify(SetMaximumMessage, static_cast<int>(names.size()));

    QString error;
    // The loop stops after the first property whose tries all failed; properties already sent stay
    // sent.
    for (int i = 0; i < names.size() && error.isEmpty(); ++i) {
        // The node is looked up again on every pass instead of being kept, because processEvents
        // below may have replaced the document.
        const XmlNode p = FindProperty(device, 0, names[i]);
        if (!p) {
            error = QStringLiteral("Property not found (") + device + QLatin1Char('/') + names[i] + QLatin1Char(')');
        } else {
            for (int attempt = 0; attempt < kTriesPerProperty; ++attempt) {
                error = TransferProperty(p, direction);
                if (error.isEmpty())
                    break;
            }
        }
        // Reported also for a failed property, so the window reaches the failing step.
        Notify(SetPositionMessage, i);
        // Lets the progress window repaint; timers may run here, between two
        // parameters, never inside a transaction.
        QCoreApplication::processEvents();
        // The document may have been replaced by a handler that just ran.
        if (!active_ && error.isEmpty())
            error = QStringLiteral("No configuration in memory");
    }
    return error;
}

// The code check gives the raw attribute in the message, so " 300 " or "abc" appear as written.
QString TConf::TransferProperty(XmlNode property, TransferDirection direction)
{
    const PropertyInfo info = DescribeProperty(property);
    if (info.shape == PropShape::Matrix)
        return QStringLiteral("Matrix not implemented yet");
    if (info.code < 0) {
        return QStringLiteral("Invalid serial code (") + AttributeOf(property, "code") +
               QStringLiteral(") of property ") + AttributeOf(property, "mname");
    }
    const bool single = info.shape == PropShape::Single;
    if (direction == TransferDirection::Upload)
        return single ? UploadSingle(property, info) : UploadVector(property, info);
    return single ? DownloadSingle(property, info) : DownloadVector(property, info);
}

// The value goes to row 0 column 0 of deviceData; a document without that cell turns a good read
// into an error.
QString TConf::UploadSingle(XmlNode property, const PropertyInfo& info)
{
    if (info.size == 0)
        return QStringLiteral("Invalid data size reading single data for serialcode ") + codeText(info);
    if (!comm_ || !comm_->ReadSingle(static_cast<std::uint8_t>(info.code)))
        return QStringLiteral("Read error upload serialcode ") + codeText(info);
    const std::int32_t value =
        CommObjClass::DecodeValue(comm_->GetReplyData(), comm_->GetReplyLength(), info.size, info.isSigned);
    if (!StoreDeviceValue(property, 0, 0, QVariant(static_cast<qint64>(value))))
        return QStringLiteral("Error writing data xml uploading single data having serialcode ") + codeText(info);
    return {};
}

QString TConf::UploadVector(XmlNode property, const PropertyInfo& info)
{
    if (info.size == 0)
        return QStringLiteral("Invalid data size reading vector data for serialcode ") + codeText(info);
    // Each element is read with its own request; a failure midway leaves earlier columns already
    // updated in deviceData.
    const int n = VectorLength(property);
    if (n == 0)
        return QStringLiteral("Column number not valid reading vector data for serialcode ") + codeText(info);
    if (n > kMaxVectorLength)
        return vectorTooLong(property, n);
    for (int column = 0; column < n; ++column) {
        if (!comm_ ||
            !comm_->ReadVectorElement(static_cast<std::uint8_t>(info.code), static_cast<std::uint8_t>(column)))
            return QStringLiteral("Read error upload serialcode %1 - col:%2").arg(info.code).arg(column);
        const std::int32_t value =
            CommObjClass::DecodeValue(comm_->GetReplyData(), comm_->GetReplyLength(), info.size, info.isSigned);
        if (!StoreDeviceValue(property, 0, column, QVariant(static_cast<qint64>(value))))
            return QStringLiteral("Error writing data xml uploading single data having serialcode %1 and col %2")
                .arg(info.code)
                .arg(column);
    }
    return {};
}

// The unit is written but deviceData is not updated; an upload brings the cache back in line.
QString TConf::DownloadSingle(XmlNode property, const PropertyInfo& info)
{
    if (info.size == 0)
        return QStringLiteral("Invalid data size writing single data for serialcode ") + codeText(info);
    QString error;
    const auto value = configValue(property, info, 0, error);
    if (!value)
        return error;
    const auto bytes = CommObjClass::EncodeValue(*value, info.size, info.isSigned);
    if (!comm_ ||
        !comm_->WriteSingle(static_cast<std::uint8_t>(info.code), bytes.data(), static_cast<int>(bytes.size())))
        return QStringLiteral("Write error download serialcode ") + codeText(info);
    return {};
}

QString TConf::DownloadVector(XmlNode property, const PropertyInfo& info)
{
    if (info.size == 0)
        return QStringLiteral("Invalid data size writing vector data for serialcode ") + codeText(info);
    // Example: deviceData row 0 with 4 cells and configData with 3 fails at column 3 before any
    // write; configData cells past the fourth are ignored.
    const int n = VectorLength(property);
    if (n == 0)
        return QStringLiteral("Not valid column number writing vector data for serialcode ") + codeText(info);
    if (n > kMaxVectorLength)
        return vectorTooLong(property, n);
    // Every value is checked before the first write, so a bad cell never
    // leaves the unit with half a vector.
    std::vector<qint32> values;
    for (int column = 0; column < n; ++column) {
        QString error;
        const auto value = configValue(property, info, column, error);
        if (!value)
            return error;
        values.push_back(*value);
    }
    // A link failure here leaves earlier columns written on the unit; the retry in TransferAll
    // sends them all again.
    for (int column = 0; column < n; ++column) {
        const auto bytes =
            CommObjClass::EncodeValue(values[static_cast<std::size_t>(column)], info.size, info.isSigned);
        if (!comm_ ||
            !comm_->WriteVectorElement(static_cast<std::uint8_t>(info.code), static_cast<std::uint8_t>(column),
                                       bytes.data(), static_cast<int>(bytes.size())))
            return QStringLiteral("Write error download serialcode %1 - col:%2").arg(info.code).arg(column);
    }
    return {};
}

} // namespace qz
