#include "Configmodule.h"

#include "ParameterTable.h"
#include "ProgramFolder.h"
#include "WholeFile.h"

#include <QFile>

#include <cstring>

namespace qz {

namespace {

// Declaration, doctype, comments and processing instructions are kept so a
// save gives back what the file had; blank text between elements is not
// (the save indents anew).
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype | pugi::parse_pi | pugi::parse_comments;

bool named(XmlNode n, const char* name)
{
    return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0;
}

// One top element, nested no deeper than limit. Walks without recursion: the
// point is to refuse documents deep enough to exhaust a stack.
bool wellFormed(const pugi::xml_document& doc, int limit)
{
    int topElements = 0;
    for (XmlNode n = doc.first_child(); n; n = n.next_sibling())
        topElements += n.type() == pugi::node_element ? 1 : 0;
    if (topElements != 1)
        return false;
    int depth = 1;
    XmlNode n = doc.first_child();
    while (n) {
        if (n.type() == pugi::node_element && depth > limit)
            return false;
        if (XmlNode child = n.first_child()) {
            n = child;
            ++depth;
            continue;
        }
        while (n && !n.next_sibling()) {
            n = n.parent();
            --depth;
        }
        if (n)
            n = n.next_sibling();
    }
    return true;
}

struct ByteWriter : pugi::xml_writer {
    QByteArray bytes;
    void write(const void* data, std::size_t size) override
    {
        bytes.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }
};

} // namespace

TConf::TConf(QObject* parent) : QObject(parent), table_(config::ProgramParameters()) {}

TConf::~TConf() = default;

QString TConf::NameOf(XmlNode node)
{
    return QString::fromUtf8(node.name());
}

QString TConf::TextOf(XmlNode node)
{
    QString text;
    for (XmlNode c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            text += QString::fromUtf8(c.value());
    }
    return text;
}

QString TConf::AttributeOf(XmlNode node, const char* name)
{
    return QString::fromUtf8(node.attribute(name).value());
}

QString TConf::LoadConfiguration(const QString& file)
{
    // The old document goes first: a file that does not parse leaves none.
    active_ = false;
    doc_.reset();

    QFile in(file);
    QByteArray bytes;
    bool parsed = in.open(QIODevice::ReadOnly);
    if (parsed) {
        // A configuration is a few tens of KB: a larger file is not read whole.
        bytes = in.read(kMaxDocumentBytes + 1);
        parsed = in.error() == QFileDevice::NoError && bytes.size() <= kMaxDocumentBytes;
    }
    parsed = parsed &&
             doc_.load_buffer(bytes.constData(), static_cast<std::size_t>(bytes.size()), kParseOptions,
                              pugi::encoding_auto) &&
             wellFormed(doc_, kMaxDocumentDepth);
    if (!parsed) {
        doc_.reset();
        RefreshTree();
        return QStringLiteral("Error load config (") + file + QStringLiteral(")");
    }
    active_ = true;

    const QString result = CheckDocument(true);
    RefreshTree();
    if (result.isEmpty()) {
        if (OnAfterLoad)
            OnAfterLoad(file);
        currentFile_ = file;
    }
    return result;
}

QString TConf::SaveConfiguration(const QString& file)
{
    if (!active_)
        return QStringLiteral("No configuration in memory");
    const QString check = CheckDocument(false);
    if (!check.isEmpty())
        return check;

    // The bytes are UTF-8 whatever the loaded file declared.
    XmlNode declaration = doc_.first_child();
    if (declaration.type() == pugi::node_declaration) {
        while (declaration.first_attribute())
            declaration.remove_attribute(declaration.first_attribute());
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";
    }

    ByteWriter writer;
    doc_.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += writer.bytes.replace("\r\n", "\n").replace("\n", "\r\n");

    // Written beside the target and renamed over it only when complete, so a
    // full disk or a lost permission never costs the operator the old file.
    WholeFileWriter out(QFile::encodeName(file).toStdString());
    if (!out.open() || !out.write(bytes.constData(), static_cast<std::size_t>(bytes.size())) || !out.commit())
        return QStringLiteral("Error saving file (") + file + QStringLiteral("): ") +
               QString::fromLocal8Bit(out.reason().c_str());
    if (OnAfterSave)
        OnAfterSave(file);
    return {};
}

// Load mode rebuilds each property's deviceData from configData, save mode
// the reverse; the rebuilt element always ends up as the property's last
// child. One pass over the children: the cost grows with the document.
QString TConf::CheckDocument(bool loadMode)
{
    const char* source = loadMode ? "configData" : "deviceData";
    const char* target = loadMode ? "deviceData" : "configData";

    XmlNode devices;
    for (XmlNode n = doc_.first_child(); n; n = n.next_sibling()) {
        if (named(n, "devices")) {
            devices = n;
            break;
        }
    }

    int deviceCount = 0;
    for (XmlNode d = devices.first_child(); d; d = d.next_sibling()) {
        if (!named(d, "device"))
            continue;
        ++deviceCount;
        const XmlNode config = d.child("config");
        int i = 0;
        for (XmlNode p = config.first_child(); p; p = p.next_sibling(), ++i) {
            if (!named(p, "property"))
                continue;
            const XmlNode from = p.child(source);
            if (!from)
                return QStringLiteral("Error prop %1 (%2 not found)").arg(i).arg(QLatin1String(source));
            while (XmlNode old = p.child(target))
                p.remove_child(old);
            XmlNode rebuilt = p.append_child(target);
            for (XmlNode e = from.first_child(); e; e = e.next_sibling()) {
                if (e.type() == pugi::node_element)
                    rebuilt.append_copy(e);
            }
        }
    }
    if (deviceCount == 0)
        return QStringLiteral("no devices found");
    return {};
}

void TConf::RefreshTree()
{
    if (treeRefresher)
        treeRefresher();
}

QStringList TConf::ListProperties(const QString& device, int filter) const
{
    QStringList names;
    const XmlNode config = FindDevice(device).child("config");
    for (XmlNode p = config.child("property"); p; p = p.next_sibling("property")) {
        const QString persistent = AttributeOf(p, "persistent");
        const bool take = filter == 0 ||
                          (filter == 1 && persistent.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0) ||
                          (filter == 2 && persistent.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0);
        if (take)
            names << AttributeOf(p, "mname");
    }
    return names;
}

XmlNode TConf::FindDevice(const QString& device) const
{
    if (!active_)
        return {};
    const XmlNode devices = doc_.document_element();
    if (!named(devices, "devices"))
        return {};
    const QByteArray dev = device.toUtf8();
    for (XmlNode d = devices.first_child(); d; d = d.next_sibling()) {
        if (d.type() == pugi::node_element && dev == d.attribute("dev").value())
            return d;
    }
    return {};
}

QString TConf::ConfigFilePath(int major, int minor)
{
    const QString folder =
        (major >= 0 && minor >= 0) ? QStringLiteral("%1.%2").arg(major).arg(minor) : QStringLiteral("default");
    return programFile(QStringLiteral("config/") + folder + QStringLiteral("/config.xml"));
}

} // namespace qz
