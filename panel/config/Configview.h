#pragma once
// The window side of the configuration document: the tree view on the
// configuration page and the two file actions with their dialogs. TConf
// stays free of widgets; a TConfView plugs its tree into TConf::RefreshTree
// for as long as both live.
//
// Thread: user-interface thread only.

#include <QObject>
#include <QPointer>

class QAction;
class QTreeWidget;
class QWidget;

namespace qz {

class TConf;

class TConfView : public QObject {
    Q_OBJECT

public:
    // tree (may be null: no tree) and dialogParent are not owned.
    TConfView(TConf& conf, QTreeWidget* tree, QWidget* dialogParent, QObject* parent = nullptr);
    ~TConfView() override;

    // Rebuilds the tree: one node per element labelled with its name (and
    // " = " its trimmed text, when it has one), under it one node per
    // attribute in the document's order, [name = "value"], then the child
    // elements in order. An empty document leaves an empty tree.
    void RefreshTree();

    // "Open configuration" / "Save configuration": a file dialog, then
    // LoadConfiguration / SaveConfiguration; an error goes to an error box.
    QAction* OpenConfig = nullptr;
    QAction* SaveConfig = nullptr;
    void OpenConfigExecute();
    void SaveConfigExecute();

private:
    QPointer<TConf> conf_;
    QTreeWidget* tree_;
    QWidget* dialogParent_;
};

} // namespace qz
