#pragma once
// Controls that are on the forms but whose operation is not built yet. They
// stay disabled, so the operator never presses something that does nothing
// (the periodic action refresh skips them too). Whoever connects one of them
// removes its name from the list in Unwired.cpp.

#include <QString>
#include <QStringList>

class QWidget;

namespace qz::core {

// Object names: actions (their tool buttons follow them) and widgets.
const QStringList& notYetWired();
bool isNotYetWired(const QString& objectName);

// Disables every action and widget of root and its child windows that
// carries one of those names.
void disableNotYetWired(QWidget* root);

} // namespace qz::core
