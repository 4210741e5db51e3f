/*
 * Shows a TConf document in a tree widget and offers its open and save actions. The constructor
 * creates both actions and installs RefreshTree as the document's treeRefresher, and the
 * destructor removes it again. The action handlers ask for a file name and pass it to
 * LoadConfiguration or SaveConfiguration, showing any error text in a box; the load itself brings
 * the tree up to date by calling back into RefreshTree.
 */
#include "Configview.h"

#include "Configmodule.h"
#include "Dialogs.h"
#include "Translator.h"

#include <QAction>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

namespace qz {

TConfView::TConfView(TConf& conf, QTreeWidget* tree, QWidget* dialogParent, QObject* parent)
    : QObject(parent), conf_(&conf), tree_(tree), dialogParent_(dialogParent)
{
    OpenConfig = new QAction(QStringLiteral("Open configuration"), this);
    OpenConfig->setObjectName(QStringLiteral("OpenConfig"));
    connect(OpenConfig, &QAction::triggered, this, &TConfView::OpenConfigExecute);
    SaveConfig = new QAction(QStringLiteral("Save configuration"), this);
    SaveConfig->setObjectName(QStringLiteral("SaveConfig"));
    connect(SaveConfig, &QAction::triggered, this, &TConfView::SaveConfigExecute);
    // The view is captured by pointer; the destructor clears the refresher so the document never
    // calls into a destroyed view.
    conf.treeRefresher = [this] { RefreshTree(); };
}

TConfView::~TConfView()
{
    // conf_ is a QPointer, null once the TConf has been destroyed, and then there is nothing to
    // unplug.
    if (conf_)
        conf_->treeRefresher = nullptr;
}

void TConfView::RefreshTree()
{
    if (!tree_)
        return;
    // Cleared before the active check, so a failed or missing load leaves the tree empty rather
    // than showing the old document.
    tree_->clear();
    if (!conf_ || !conf_->IsActive())
        return;
    const XmlNode top = conf_->ConfigDevices().document_element();
    if (!top)
        return;
    // Depth-first without recursion, each element's items made before its
    // children's; the document's depth is bounded at load, the stack here
    // is not at risk either way.
    struct Pending {
        XmlNode element;
        QTreeWidgetItem* parent;
    };
    std::vector<Pending> stack{{top, nullptr}};
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        const XmlNode e = next.element;
        QString label = TConf::NameOf(e);
        // Only the first text or CDATA child counts: when its trimmed text is empty the label
        // stays the bare name, even if a later text child has words.
        for (XmlNode n = e.first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                const QString text = QString::fromUtf8(n.value()).trimmed();
                if (!text.isEmpty())
                    label += QStringLiteral(" = ") + text;
                break;
            }
        }
        auto* item = next.parent ? new QTreeWidgetItem(next.parent) : new QTreeWidgetItem(tree_);
        item->setText(0, label);
        for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
            auto* attrItem = new QTreeWidgetItem(item);
            attrItem->setText(0, QStringLiteral("[%1 = \"%2\"]")
                                     .arg(QString::fromUtf8(a.name()), QString::fromUtf8(a.value())));
        }
        // Pushed last child first so they come off the stack in document order.
        const std::size_t mark = stack.size();
        for (XmlNode c = e.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element)
                stack.push_back({c, item});
        }
        // Children A, B, C are pushed in that order; reversing from mark gives C, B, A, so A comes
        // off the stack next.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
}

void TConfView::OpenConfigExecute()
{
    if (!conf_)
        return;
    const auto name = dialogs().openFileName(dialogParent_, QStringLiteral("Open configuration"), QString(),
                                             QStringLiteral("Configuration file (*.xml)"));
    if (!name)
        return;
    // No refresh here: LoadConfiguration triggers one through treeRefresher, on failure as well,
    // so the tree never keeps a document that did not load.
    const QString error = conf_->LoadConfiguration(*name);
    if (!error.isEmpty())
        ShowErrorBox(error, dialogParent_);
}

void TConfView::SaveConfigExecute()
{
    if (!conf_)
        return;
    const auto name = dialogs().saveFileName(dialogParent_, QStringLiteral("Save configuration"), QString(),
                                             QStringLiteral("Configuration file (*.xml)"), QStringLiteral("xml"));
    if (!name)
        return;
    const QString error = conf_->SaveConfiguration(*name);
    if (!error.isEmpty())
        ShowErrorBox(error, dialogParent_);
}

} // namespace qz
