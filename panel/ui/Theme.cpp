#include "Theme.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

namespace qz {

namespace {

Theme& theme()
{
    static Theme t = Theme::Dark;
    return t;
}

// Marks a widget painted by paintState with its state.
constexpr const char* StateProperty = "qzStateColour";

QPalette darkPalette()
{
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(38, 38, 42));
    pal.setColor(QPalette::WindowText, QColor(225, 225, 225));
    pal.setColor(QPalette::Base, QColor(24, 24, 26));
    pal.setColor(QPalette::AlternateBase, QColor(44, 44, 48));
    pal.setColor(QPalette::Text, QColor(235, 235, 235));
    pal.setColor(QPalette::Button, QColor(58, 58, 64));
    pal.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    pal.setColor(QPalette::ToolTipBase, QColor(58, 58, 64));
    pal.setColor(QPalette::ToolTipText, QColor(235, 235, 235));
    pal.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    pal.setColor(QPalette::BrightText, QColor(255, 90, 90));
    pal.setColor(QPalette::Light, QColor(80, 80, 88));
    pal.setColor(QPalette::Midlight, QColor(66, 66, 72));
    pal.setColor(QPalette::Mid, QColor(48, 48, 52));
    pal.setColor(QPalette::Dark, QColor(20, 20, 22));
    pal.setColor(QPalette::Shadow, QColor(0, 0, 0));
    pal.setColor(QPalette::Link, QColor(120, 160, 230));
    pal.setColor(QPalette::Highlight, QColor(150, 40, 40));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    for (QPalette::ColorRole r : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
        pal.setColor(QPalette::Disabled, r, QColor(120, 120, 120));
    return pal;
}

// Every colour is a red of some brightness on black: no green or blue light.
QPalette nightPalette()
{
    const QColor text(200, 0, 0);
    const QColor dimText(110, 0, 0);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(0, 0, 0));
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, QColor(12, 0, 0));
    pal.setColor(QPalette::AlternateBase, QColor(24, 0, 0));
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, QColor(30, 0, 0));
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::ToolTipBase, QColor(30, 0, 0));
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::PlaceholderText, dimText);
    pal.setColor(QPalette::BrightText, QColor(255, 0, 0));
    pal.setColor(QPalette::Light, QColor(70, 0, 0));
    pal.setColor(QPalette::Midlight, QColor(50, 0, 0));
    pal.setColor(QPalette::Mid, QColor(35, 0, 0));
    pal.setColor(QPalette::Dark, QColor(15, 0, 0));
    pal.setColor(QPalette::Shadow, QColor(0, 0, 0));
    pal.setColor(QPalette::Link, QColor(230, 0, 0));
    pal.setColor(QPalette::LinkVisited, QColor(150, 0, 0));
    pal.setColor(QPalette::Highlight, QColor(90, 0, 0));
    pal.setColor(QPalette::HighlightedText, QColor(255, 0, 0));
    for (QPalette::ColorRole r : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
        pal.setColor(QPalette::Disabled, r, QColor(80, 0, 0));
    return pal;
}

void paintWith(QWidget* w, StateColour s, Theme t)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, stateColour(s, t));
    pal.setColor(QPalette::WindowText, stateTextColour(s, t));
    w->setAutoFillBackground(true);
    w->setPalette(pal);
}

} // namespace

QPalette themePalette(Theme t)
{
    return t == Theme::NightVision ? nightPalette() : darkPalette();
}

void applyTheme(Theme t)
{
    theme() = t;
    // Fusion draws every control from the palette; a desktop style would keep
    // its own light surfaces.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(themePalette(t));
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* w : widgets) {
        // Qt tells the widgets only once the event loop runs; the start-up
        // applies the remembered theme before that.
        QEvent changed(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(w, &changed);
        const QVariant s = w->property(StateProperty);
        if (s.isValid())
            paintWith(w, static_cast<StateColour>(s.toInt()), t);
    }
}

Theme currentTheme()
{
    return theme();
}

QColor stateColour(StateColour s, Theme t)
{
    if (t == Theme::NightVision) {
        // Bright where the operator must look (lit, bad), dim where all is well.
        switch (s) {
        case StateColour::Good: return QColor(90, 0, 0);
        case StateColour::Bad: return QColor(210, 0, 0);
        case StateColour::LampLit: return QColor(255, 0, 0);
        case StateColour::LampUnlit: return QColor(40, 0, 0);
        case StateColour::DialogConnected: return QColor(90, 0, 0);
        }
    }
    switch (s) {
    case StateColour::Good: return QColor(173, 255, 47);
    case StateColour::Bad: return QColor(255, 0, 0);
    case StateColour::LampLit: return QColor(255, 255, 0);
    case StateColour::LampUnlit: return QColor(255, 255, 255);
    case StateColour::DialogConnected: return QColor(0, 128, 0);
    }
    return {};
}

QColor stateTextColour(StateColour s, Theme t)
{
    if (t == Theme::NightVision)
        return stateColour(s, t).red() > 150 ? QColor(0, 0, 0) : QColor(220, 0, 0);
    return s == StateColour::DialogConnected ? QColor(Qt::white) : QColor(Qt::black);
}

void paintState(QWidget* w, StateColour s)
{
    if (!w)
        return;
    w->setProperty(StateProperty, static_cast<int>(s));
    paintWith(w, s, theme());
}

} // namespace qz
