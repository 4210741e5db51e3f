#include "Application.h"

#include "Theme.h"
#include "Translator.h"

#include <QApplication>
#include <QLocale>

#include <clocale>
#include <exception>

namespace qz {

void UseDotDecimalSeparator()
{
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");
}

void SetUpApplication()
{
    QApplication::setApplicationName(ApplicationTitle);
    // An empty display name: the platform would otherwise append the
    // application name to every window title.
    QApplication::setApplicationDisplayName(QString());
    UseDotDecimalSeparator();
    applyTheme(Theme::Dark);
}

int RunGuarded(const std::function<int()>& body, QWidget* parent)
{
    try {
        return body();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()), parent);
    } catch (...) {
        ShowErrorBox(QString(), parent);
    }
    return 1;
}

} // namespace qz
