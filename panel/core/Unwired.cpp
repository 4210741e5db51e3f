/*
 * Holds the fixed list of object names for controls not yet wired and disables every matching
 * action and widget under a root window; the list is built on the first call and then shared.
 */
#include "Unwired.h"

#include <QAction>
#include <QWidget>

namespace qz::core {

const QStringList& notYetWired()
{
    static const QStringList names{
        // homing, diagnosis, park, origin
        QStringLiteral("HomingFocuser"), QStringLiteral("HomingRotator"), QStringLiteral("ResetDiagnosy"),
        QStringLiteral("ButtonForcePosition"),
        // saved positions
        QStringLiteral("AddInHistory"), QStringLiteral("RemoveFromHistory"), QStringLiteral("GotoSavedHistoryFOC"),
        QStringLiteral("GotoSavedHistoryROT"), QStringLiteral("GotoSavedHistoryQZ"),
        // factory reset
        QStringLiteral("DriverResetToFactory")};
    return names;
}

bool isNotYetWired(const QString& objectName)
{
    return notYetWired().contains(objectName);
}

void disableNotYetWired(QWidget* root)
{
    // A null root does nothing.
    if (!root)
        return;
    for (const QString& name : notYetWired()) {
        // findChildren searches recursively and can return several objects with the same name, and
        // each one is disabled.
        for (QAction* a : root->findChildren<QAction*>(name))
            a->setEnabled(false);
        for (QWidget* w : root->findChildren<QWidget*>(name))
            w->setEnabled(false);
    }
}

} // namespace qz::core
