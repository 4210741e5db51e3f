#pragma once
// TConf: the driver's parameter set as an XML document (config.xml), with
// by-name access to the parameters on the unit and in the document, and the
// whole-set transfers between the two.
//
// Document layout: devices / device[dev] / config / property[mname, code,
// persistent] / {type, format, configData, deviceData} / r / c[f]. configData
// holds the values of the file, deviceData the values last read from or
// written to the unit. A load copies configData over deviceData; a save
// copies deviceData over configData before writing.
//
// Every operation that can fail returns an error text; the empty text means
// success and nothing is thrown. Operations that need the document answer
// "No configuration in memory" until a file has been parsed.
//
// Widget-free: the tree view and the open/save actions with their dialogs
// are TConfView's (Configview.h), which plugs itself in through
// treeRefresher.
//
// The document keeps what the file had, in its order: attributes, comments,
// processing instructions. A file saved by SaveConfiguration and saved again
// unchanged comes back byte for byte. Files nested deeper than
// kMaxDocumentDepth are refused as not loadable.
//
// Thread: user-interface thread only. Live access blocks for one link
// transaction per value (up to two attempts, see CommObjClass); UploadAll and
// DownloadAll let pending Qt events run between two parameters, so timers and
// other handlers may run there (never inside a transaction).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace qz {

class CommObjClass;

// Parameter shape from the type element; any unknown text reads as Single.
enum class PropShape : int { Single = 0, Vector = 1, Matrix = 2 };

enum class TransferDirection { Upload, Download };

// What a property element says about its parameter on the wire.
struct PropertyInfo {
    int code = -1; // serial code 0..255; -1 when the attribute is not such a number
    PropShape shape = PropShape::Single;
    int size = 0;         // data bytes: 1, 2, 4, or 0 when the format gives none
    bool isSigned = true; // unsigned only when the format contains "U"
};

// A node of the document; a null node (operator! true) stands for "none".
using XmlNode = pugi::xml_node;

namespace config {
struct ParameterSpec;
}

// A cell found by FindCell and how its text is to be read.
struct CellRef {
    XmlNode cell;
    bool hex = false; // hexadecimal ("x" + digits); otherwise plain or string text
};

class TConf : public QObject {
    Q_OBJECT

public:
    // Window event types of the progress notifications (see ProgressEvents.h).
    static constexpr int SetMaximumMessage = 33768;
    static constexpr int SetPositionMessage = 33769;
    // Deepest element nesting a document may have (the parameter set needs
    // seven levels: devices/device/config/property/deviceData/r/c).
    static constexpr int kMaxDocumentDepth = 64;
    // Largest file LoadConfiguration reads (the panel's are a few tens of KB);
    // a larger one is refused as not loadable without being read whole.
    static constexpr qint64 kMaxDocumentBytes = 1024 * 1024;

    explicit TConf(QObject* parent = nullptr);
    ~TConf() override;

    // ---- Wiring (all optional; none set means the feature is off) ----

    // The link for live access and transfers; not owned. Without it every
    // live operation fails with its communication error.
    void setCommObject(CommObjClass* comm) { comm_ = comm; }
    CommObjClass* commObject() const { return comm_; }
    // Receives the progress events of UploadAll/DownloadAll synchronously;
    // not owned; nullptr means no progress events.
    void setProgressWindow(QObject* window) { progress_ = window; }
    QObject* progressWindow() const { return progress_; }

    // Rebuilds whatever shows the document; RefreshTree calls it. Set by the
    // window side (TConfView); empty means nothing shows the document.
    std::function<void()> treeRefresher;

    // Called after a successful load / save with the file name.
    std::function<void(const QString& file)> OnAfterLoad;
    std::function<void(const QString& file)> OnAfterSave;

    // ---- Document (Configmodule.cpp) ----

    // Parses file, then copies each property's configData over its deviceData.
    // A file that does not parse leaves the document empty:
    // "Error load config (" file ")". Check errors: "no devices found",
    // "Error prop " i " (configData not found)" (the document stays loaded).
    // On success OnAfterLoad runs and currentFile() becomes file.
    QString LoadConfiguration(const QString& file);
    // Copies each property's deviceData over its configData and writes the
    // document re-indented, UTF-8 with byte-order mark, CR LF line ends. The
    // file is replaced whole (WholeFileWriter) only once the whole text has
    // been written and flushed; on a failure ("Error saving file (" file "): "
    // reason) the old file is untouched, and a target that is not a regular
    // file is refused.
    // Check error: "Error prop " i " (deviceData not found)".
    QString SaveConfiguration(const QString& file);
    // Asks treeRefresher to rebuild the tree view (nothing when none is set).
    void RefreshTree();
    // mnames of device in document order. filter 0: all; 1: persistent "yes"
    // (any case); 2: persistent "no" (any case). Empty when the device is missing.
    QStringList ListProperties(const QString& device, int filter) const;
    // The first device element whose dev attribute equals device exactly; null when none.
    XmlNode FindDevice(const QString& device) const;
    // <program folder>/config/<default | major.minor>/config.xml; "default"
    // unless both numbers are >= 0.
    static QString ConfigFilePath(int major, int minor);

    bool IsActive() const { return active_; }
    QString currentFile() const { return currentFile_; }
    pugi::xml_document& ConfigDevices() { return doc_; }
    const pugi::xml_document& ConfigDevices() const { return doc_; }

    // ---- Property access (Propertyaccess.cpp) ----

    // The device's property whose mname equals mname ignoring case; when mname
    // is empty, the first whose code attribute equals code. Null when none.
    XmlNode FindProperty(const QString& device, int code, const QString& mname) const;
    static PropertyInfo DescribeProperty(XmlNode property);
    // Data size and signedness of a format text ("U16", "I8", ...), as DescribeProperty reads them.
    static PropertyInfo DescribeFormat(const QString& format);
    // The row-th r child of a configData/deviceData element; null when none.
    static XmlNode FindRow(XmlNode data, int row);
    // The column-th c child of a row and its representation; nullopt when none.
    static std::optional<CellRef> FindCell(XmlNode row, int column);
    // Element count of a vector: child nodes of the first deviceData row from
    // its first c element on; 0 when deviceData, the row or the cell is missing.
    static int VectorLength(XmlNode property);

    // Cached values (no link traffic). A hexadecimal cell reads as qint64,
    // any other as its trimmed text. Missing property: int 0; missing row or
    // cell, or a hexadecimal cell that does not parse: empty QString.
    QVariant GetDeviceValue(const QString& device, const QString& mname, int row, int column) const;
    QVariant GetDeviceValueByCode(const QString& device, int code, int row, int column) const;
    // Writes a deviceData cell; hexadecimal cells get "x" + at least eight
    // upper-case digits (sixteen, two's complement, for a negative value).
    // False when the property, row or cell is missing.
    bool SetDeviceValue(const QString& device, const QString& mname, int row, int column, const QVariant& value);
    // The same for a property already found.
    static bool StoreDeviceValue(XmlNode property, int row, int column, const QVariant& value);

    // Live access: one parameter command on the link. On success the value
    // is also stored in deviceData at row 0, the given column. A failure
    // leaves value and the cache untouched.
    QString ReadProperty(const QString& device, const QString& mname, int row, int column, std::int32_t& value);
    // A value its format cannot hold is refused: "Value out of range for
    // property " device "/" mname ": " value " does not fit " format.
    QString WriteProperty(const QString& device, const QString& mname, int row, int column, std::int32_t value);
    // ReadProperty of row 0, column 0; take the value with GetDeviceValue.
    QString ReadParameter(const QString& device, const QString& mname);

    // ---- Whole-set transfers (Transfer.cpp) ----

    // Reads every property of device into deviceData / writes every persistent
    // property's configData to the unit (without storing it: the caller sends
    // StoreParameters after a complete download). Three tries per property;
    // the first property that fails ends the transfer with its message.
    // Before anything is sent the whole set is checked: a vector of more than
    // 256 elements (the column travels as one byte), and on a download a
    // property the parameter table does not accept as a stored setting (see
    // config::AcceptStoredParameter), or a configData value that is no
    // number or does not fit its format (see config::fitsFormat), refuses the
    // transfer with a message naming the property.
    // Progress: SetMaximumMessage with the property count before the loop,
    // SetPositionMessage with the 0-based index after each property, then
    // pending Qt events are processed.
    QString UploadAll(const QString& device);
    QString DownloadAll(const QString& device);
    QString TransferProperty(XmlNode property, TransferDirection direction);
    // The check UploadAll / DownloadAll make before they send anything, on
    // its own: empty when the set may go.
    QString CheckTransfer(const QString& device, TransferDirection direction) const;

    // The table a download is accepted by: config::ProgramParameters() unless
    // set otherwise. An empty table accepts every property, for documents
    // that are not of this unit (the transfer mechanics' own tests).
    void setParameterTable(std::span<const config::ParameterSpec> table) { table_ = table; }
    std::span<const config::ParameterSpec> parameterTable() const { return table_; }

    // ---- Text of the document ----

    // Name and text of a node as the panel shows them (UTF-8 inside).
    static QString NameOf(XmlNode node);
    // The node's own text: its text and CDATA children joined.
    static QString TextOf(XmlNode node);
    static QString AttributeOf(XmlNode node, const char* name);

private:
    QString CheckDocument(bool loadMode);
    QString TransferAll(const QString& device, TransferDirection direction);
    QString UploadSingle(XmlNode property, const PropertyInfo& info);
    QString UploadVector(XmlNode property, const PropertyInfo& info);
    QString DownloadSingle(XmlNode property, const PropertyInfo& info);
    QString DownloadVector(XmlNode property, const PropertyInfo& info);
    void Notify(int type, int value);

    pugi::xml_document doc_;
    bool active_ = false;
    CommObjClass* comm_ = nullptr;
    QObject* progress_ = nullptr;
    QString currentFile_;
    std::span<const config::ParameterSpec> table_;
};

} // namespace qz
