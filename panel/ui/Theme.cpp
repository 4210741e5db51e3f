/*
 * Keeps the current theme and paints the whole application in it. applyTheme records the theme and
 * installs Fusion, the theme palette and, at night, a red style sheet. It then walks every widget
 * to resend the palette change. paintState and paintField colour one widget and tag it with a
 * dynamic property. The tag is what lets applyTheme repaint that widget in a new theme.
 * stateColour and stateTextColour give the day and night shades that both the painters and callers
 * use, and nightTinted recolours pictures for night vision.
 */
#include "Theme.h"

#include <QApplication>
#include <QImage>
#include <QStyleFactory>
#include <QWidget>

namespace qz {

namespace {

Theme& theme()
{
    // Dark until applyTheme is first called.
    static Theme t = Theme::Dark;
    return t;
}

// Marks a widget painted by paintState with its state, and an entry field
// painted by paintField with its validity.
constexpr const char* StateProperty = "qzStateColour";
// applyTheme repaints a widget only if it carries one of these properties. The state property
// holds the StateColour as an int, and the field property holds a bool.
constexpr const char* FieldProperty = "qzFieldValid";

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
    // Disabled text is 120 grey, well below the 225–235 of enabled text.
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
    // Disabled controls stay legible: dimmer than enabled text, well above their background.
    for (QPalette::ColorRole r : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
        pal.setColor(QPalette::Disabled, r, QColor(130, 0, 0));
    // Disabled fields and buttons get a darker background than enabled ones (Base 12, Button 30),
    // so the 130 red disabled text stays readable.
    pal.setColor(QPalette::Disabled, QPalette::Base, QColor(0, 0, 0));
    pal.setColor(QPalette::Disabled, QPalette::Button, QColor(20, 0, 0));
    return pal;
}

// Fusion lights the bevels of buttons, bars and frames with a trace of white
// and draws some lines in grey; at night those are drawn in reds instead.
// Entry fields are left to the style and the palette, which paintField sets.
QString nightStyleSheet()
{
    // The hex reds repeat the palette's reds: #c80000 is the 200 text red and #820000 the 130
    // disabled red. The frameShape values 4, 5 and 6 are QFrame's HLine, VLine and StyledPanel.
    return QStringLiteral(
        "QPushButton, QToolButton { background-color: #1e0000; color: #c80000; border: 1px solid #500000;"
        " border-radius: 3px; padding: 3px 4px; }"
        "QPushButton:pressed, QToolButton:pressed, QToolButton:checked { background-color: #3c0000; }"
        "QPushButton:disabled, QToolButton:disabled { color: #820000; border-color: #320000; }"
        "QPushButton:default { border-color: #8c0000; }"
        "QPlainTextEdit, QTreeWidget, QListWidget { border: 1px solid #460000; }"
        "QComboBox { background-color: #1e0000; color: #c80000; border: 1px solid #500000; padding: 1px 6px; }"
        "QComboBox QAbstractItemView { background-color: #0c0000; color: #c80000;"
        " selection-background-color: #5a0000; }"
        "QMenuBar { background-color: #000000; color: #c80000; border: none; }"
        "QMenuBar::item:selected { background-color: #3c0000; }"
        "QMenu { background-color: #0c0000; color: #c80000; border: 1px solid #460000; }"
        "QMenu::item:selected { background-color: #3c0000; }"
        "QMenu::item:disabled { color: #820000; }"
        "QToolBar { background-color: #000000; border: none; }"
        "QStatusBar { background-color: #000000; }"
        "QStatusBar::item { border: none; }"
        "QTabWidget::pane { border: 1px solid #460000; }"
        "QTabBar::tab { background-color: #1e0000; color: #c80000; border: 1px solid #460000; padding: 3px 8px; }"
        "QTabBar::tab:selected { background-color: #3c0000; }"
        "QGroupBox { border: 1px solid #460000; margin-top: 1.2em; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; color: #c80000; }"
        "QScrollBar { background-color: #0c0000; border: none; width: 12px; height: 12px; }"
        "QScrollBar::handle { background-color: #3c0000; border-radius: 3px; min-height: 20px; min-width: 20px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { background: none; border: none; }"
        "QProgressBar { border: 1px solid #460000; background-color: #0c0000; color: #c80000; text-align: center; }"
        "QProgressBar::chunk { background-color: #5a0000; }"
        "QCheckBox::indicator, QRadioButton::indicator { width: 11px; height: 11px; border: 1px solid #780000;"
        " background-color: #0c0000; }"
        "QRadioButton::indicator { border-radius: 6px; }"
        "QCheckBox::indicator:checked, QRadioButton::indicator:checked { background-color: #b40000; }"
        "QFrame[frameShape=\"6\"], QFrame[frameShape=\"4\"], QFrame[frameShape=\"5\"] { color: #460000; }"
        "QSizeGrip { image: none; width: 0px; height: 0px; }"
        "QToolTip { background-color: #1e0000; color: #c80000; border: 1px solid #500000; }");
}

// Starts from the widget's own palette, so only Base and Text change. At night, a valid field
// takes the night palette's Base and Text, and a refused one is black on 110 red. By day, the
// field is white or pure red, always with black text.
void paintFieldWith(QWidget* w, bool valid, Theme t)
{
    QPalette pal = w->palette();
    if (t == Theme::NightVision) {
        // The field's own dark base; a refused value on a dim red that still reads.
        const QPalette night = themePalette(t);
        pal.setColor(QPalette::Base, valid ? night.color(QPalette::Base) : QColor(110, 0, 0));
        pal.setColor(QPalette::Text, valid ? night.color(QPalette::Text) : QColor(0, 0, 0));
    } else {
        pal.setColor(QPalette::Base, valid ? QColor(Qt::white) : QColor(255, 0, 0));
        pal.setColor(QPalette::Text, Qt::black);
    }
    w->setPalette(pal);
}

void paintWith(QWidget* w, StateColour s, Theme t)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, stateColour(s, t));
    pal.setColor(QPalette::WindowText, stateTextColour(s, t));
    // Without auto-fill, a widget that does not paint its own background, such as a QLabel by
    // default, would show no state colour.
    w->setAutoFillBackground(true);
    w->setPalette(pal);
}

} // namespace

QPalette themePalette(Theme t)
{
    // Any value other than NightVision gets the dark palette.
    return t == Theme::NightVision ? nightPalette() : darkPalette();
}

void applyTheme(Theme t)
{
    // The theme is recorded first, so code that runs while widgets handle the change event below
    // sees the new theme through currentTheme and nightVision.
    theme() = t;
    // Fusion draws every control from the palette; a desktop style would keep
    // its own light surfaces.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(themePalette(t));
    // When the instance is not a QApplication, qobject_cast gives null and the style sheet step is
    // skipped.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(t == Theme::NightVision ? nightStyleSheet() : QString());
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* w : widgets) {
        // Qt tells the widgets only once the event loop runs; the start-up
        // applies the remembered theme before that.
        QEvent changed(QEvent::ApplicationPaletteChange);
        // sendEvent delivers the event at once, before the repaint of tagged widgets below.
        QCoreApplication::sendEvent(w, &changed);
        const QVariant s = w->property(StateProperty);
        if (s.isValid())
            paintWith(w, static_cast<StateColour>(s.toInt()), t);
        const QVariant f = w->property(FieldProperty);
        if (f.isValid())
            paintFieldWith(w, f.toBool(), t);
    }
}

Theme currentTheme()
{
    return theme();
}

QColor stateColour(StateColour s, Theme t)
{
    // At night, Good, LampUnlit and DialogConnected are all 40 red, NoOrigin is 75, Bad is 120 and
    // LampLit is 255.
    if (t == Theme::NightVision) {
        // Brighter where the operator must look (lit, bad), dim where all
        // is well; the large panels stay dark whatever their state.
        switch (s) {
        case StateColour::Good: return QColor(40, 0, 0);
        case StateColour::NoOrigin: return QColor(75, 0, 0);
        case StateColour::Bad: return QColor(120, 0, 0);
        case StateColour::LampLit: return QColor(255, 0, 0);
        case StateColour::LampUnlit: return QColor(40, 0, 0);
        case StateColour::DialogConnected: return QColor(40, 0, 0);
        }
    }
    switch (s) {
    case StateColour::Good: return QColor(173, 255, 47);
    case StateColour::Bad: return QColor(255, 0, 0);
    case StateColour::LampLit: return QColor(255, 255, 0);
    case StateColour::LampUnlit: return QColor(255, 255, 255);
    case StateColour::DialogConnected: return QColor(0, 128, 0);
    case StateColour::NoOrigin: return QColor(255, 165, 0);
    }
    // Reached only for a value outside the enumerators listed, and gives an invalid QColor.
    return {};
}

QColor stateTextColour(StateColour s, Theme t)
{
    if (t == Theme::NightVision)
        return stateColour(s, t).red() > 100 ? QColor(0, 0, 0) : QColor(220, 0, 0);
    // By day only DialogConnected, dark green 0,128,0, gets white text; every other state gets
    // black.
    return s == StateColour::DialogConnected ? QColor(Qt::white) : QColor(Qt::black);
}

void paintState(QWidget* w, StateColour s)
{
    if (!w)
        return;
    // The state is tagged before painting, so a later applyTheme repaints this widget with the
    // same state.
    w->setProperty(StateProperty, static_cast<int>(s));
    paintWith(w, s, theme());
}

void paintField(QWidget* w, bool valid)
{
    if (!w)
        return;
    const QVariant was = w->property(FieldProperty);
    // A first call always paints, because the property is not set yet. A repeated call with the
    // same validity leaves the palette as it is.
    if (was.isValid() && was.toBool() == valid)
        return;
    w->setProperty(FieldProperty, valid);
    paintFieldWith(w, valid, theme());
}

bool fieldValid(const QWidget* w)
{
    const QVariant v = w->property(FieldProperty);
    // A widget never passed to paintField counts as valid.
    return !v.isValid() || v.toBool();
}

QPixmap nightTinted(const QPixmap& picture)
{
    // Converting to ARGB32 makes every scan line an array of QRgb, whatever the source format. The
    // format is not premultiplied, so qRgba below takes plain alpha.
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            // The level is the brightest channel scaled to at most 200, the night text red.
            // Example: white and pure blue both give 200, and 100,50,0 gives 100*200/255 = 78.
            // Alpha is kept.
            const int level = qMax(qRed(c), qMax(qGreen(c), qBlue(c))) * 200 / 255;
            line[x] = qRgba(level, 0, 0, qAlpha(c));
        }
    }
    QPixmap out = QPixmap::fromImage(image);
    // The source's device pixel ratio is carried over, so the tinted picture draws at the same
    // logical size.
    out.setDevicePixelRatio(picture.devicePixelRatio());
    return out;
}

QColor nightBrightest()
{
    // This equals the night palette's BrightText and HighlightedText.
    return QColor(255, 0, 0);
}

} // namespace qz
