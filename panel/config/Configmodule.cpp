#include "Configmodule.h"

#include "Dialogs.h"
#include "ProgramFolder.h"
#include "Translator.h"

#include <QAction>
#include <QFile>
#include <QSaveFile>
#include <QTreeWidget>

namespace qz {

TConf::TConf(QObject* parent) : QObject(parent)
{
    OpenConfig = new QAction(QStringLiteral("Open configuration"), this);
    OpenConfig->setObjectName(QStringLiteral("OpenConfig"));
    connect(OpenConfig, &QAction::triggered, this, &TConf::OpenConfigExecute);
    SaveConfig = new QAction(QStringLiteral("Save configuration"), this);
    SaveConfig->setObjectName(QStringLiteral("SaveConfig"));
    connect(SaveConfig, &QAction::triggered, this, &TConf::SaveConfigExecute);
}

TConf::~TConf() = default;

QString TConf::LoadConfiguration(const QString& file)
{
    // The old document goes first: a file that does not parse leaves none.
    active_ = false;
    doc_.clear();

    QFile in(file);
    QDomDocument parsed;
    if (!in.open(QIODevice::ReadOnly) || !parsed.setContent(&in)) {
        RefreshTree();
        return QStringLiteral("Error load config (") + file + QStringLiteral(")");
    }
    doc_ = parsed;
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
    QDomNode declaration = doc_.firstChild();
    if (declaration.isProcessingInstruction() && declaration.nodeName() == QLatin1String("xml"))
        declaration.setNodeValue(QStringLiteral("version=\"1.0\" encoding=\"UTF-8\""));

    QString text = doc_.toString(2);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += text.toUtf8();

    // Written beside the target and renamed over it only when complete, so a
    // full disk or a lost permission never costs the operator the old file.
    QSaveFile out(file);
    out.setDirectWriteFallback(false);
    const bool written = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
    if (!written) {
        out.cancelWriting();
        return QStringLiteral("Error saving file (") + file + QStringLiteral(")");
    }
    if (OnAfterSave)
        OnAfterSave(file);
    return {};
}

// Load mode rebuilds each property's deviceData from configData, save mode
// the reverse; the rebuilt element always ends up as the property's last child.
QString TConf::CheckDocument(bool loadMode)
{
    const QString source = loadMode ? QStringLiteral("configData") : QStringLiteral("deviceData");
    const QString target = loadMode ? QStringLiteral("deviceData") : QStringLiteral("configData");

    QDomElement devices;
    for (QDomNode n = doc_.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isElement() && n.nodeName() == QLatin1String("devices")) {
            devices = n.toElement();
            break;
        }
    }

    int deviceCount = 0;
    for (QDomNode d = devices.firstChild(); !d.isNull(); d = d.nextSibling()) {
        if (!d.isElement() || d.nodeName() != QLatin1String("device"))
            continue;
        ++deviceCount;
        const QDomElement config = d.firstChildElement(QStringLiteral("config"));
        if (config.isNull())
            continue;
        const QDomNodeList children = config.childNodes();
        for (int i = 0; i < children.count(); ++i) {
            QDomNode p = children.at(i);
            if (!p.isElement() || p.nodeName() != QLatin1String("property"))
                continue;
            const QDomElement from = p.firstChildElement(source);
            if (from.isNull())
                return QStringLiteral("Error prop %1 (%2 not found)").arg(i).arg(source);
            QDomElement rebuilt = doc_.createElement(target);
            for (QDomElement e = from.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
                rebuilt.appendChild(e.cloneNode(true));
            for (QDomElement old = p.firstChildElement(target); !old.isNull(); old = p.firstChildElement(target))
                p.removeChild(old);
            p.appendChild(rebuilt);
        }
    }
    if (deviceCount == 0)
        return QStringLiteral("no devices found");
    return {};
}

namespace {

void addTreeNode(QTreeWidgetItem* parentItem, QTreeWidget* tree, const QDomElement& e)
{
    QString label = e.nodeName();
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isText()) {
            const QString text = n.nodeValue().trimmed();
            if (!text.isEmpty())
                label += QStringLiteral(" = ") + text;
            break;
        }
    }
    auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(tree);
    item->setText(0, label);

    const QDomNamedNodeMap attrs = e.attributes();
    for (int i = 0; i < attrs.count(); ++i) {
        const QDomAttr a = attrs.item(i).toAttr();
        auto* attrItem = new QTreeWidgetItem(item);
        attrItem->setText(0, QStringLiteral("[%1 = \"%2\"]").arg(a.name(), a.value()));
    }
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        addTreeNode(item, tree, c);
}

} // namespace

void TConf::RefreshTree()
{
    if (!tree_)
        return;
    tree_->clear();
    if (!active_)
        return;
    const QDomElement top = doc_.documentElement();
    if (!top.isNull())
        addTreeNode(nullptr, tree_, top);
}

QStringList TConf::ListProperties(const QString& device, int filter) const
{
    QStringList names;
    const QDomElement config = FindDevice(device).firstChildElement(QStringLiteral("config"));
    for (QDomElement p = config.firstChildElement(QStringLiteral("property")); !p.isNull();
         p = p.nextSiblingElement(QStringLiteral("property"))) {
        const QString persistent = p.attribute(QStringLiteral("persistent"));
        const bool take = filter == 0 ||
                          (filter == 1 && persistent.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0) ||
                          (filter == 2 && persistent.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0);
        if (take)
            names << p.attribute(QStringLiteral("mname"));
    }
    return names;
}

QDomElement TConf::FindDevice(const QString& device) const
{
    if (!active_)
        return {};
    const QDomElement devices = doc_.documentElement();
    if (devices.isNull() || devices.tagName() != QLatin1String("devices"))
        return {};
    for (QDomElement d = devices.firstChildElement(); !d.isNull(); d = d.nextSiblingElement()) {
        if (d.attribute(QStringLiteral("dev")) == device)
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

void TConf::OpenConfigExecute()
{
    const auto name = dialogs().openFileName(dialogParent_, QStringLiteral("Open configuration"), QString(),
                                             QStringLiteral("Configuration file (*.xml)"));
    if (!name)
        return;
    const QString error = LoadConfiguration(*name);
    if (!error.isEmpty())
        ShowErrorBox(error, dialogParent_);
}

void TConf::SaveConfigExecute()
{
    const auto name = dialogs().saveFileName(dialogParent_, QStringLiteral("Save configuration"), QString(),
                                             QStringLiteral("Configuration file (*.xml)"), QStringLiteral("xml"));
    if (!name)
        return;
    const QString error = SaveConfiguration(*name);
    if (!error.isEmpty())
        ShowErrorBox(error, dialogParent_);
}

} // namespace qz
