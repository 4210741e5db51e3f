#pragma once
// The panel's colours. The panel is used in a dark dome at night, so every
// window (main window, dialogs, message boxes, the progress window) takes
// one application-wide palette:
//   Dark         dim greys, light text: the everyday look;
//   NightVision  deep red on black only, so the observer's eyes keep their
//                dark adaptation. State colours (lamps, status bar, position
//                and connection panels) become shades of red that still
//                tell their states apart.
// The operator switches with the action NightVision; cfg.ini remembers it
// (PanelSettings.h, key "nightVision"). Main thread only.

#include <QColor>
#include <QPalette>

class QWidget;

namespace qz {

enum class Theme { Dark, NightVision };

QPalette themePalette(Theme theme);

// Sets the application palette (and a style that honours it) and remembers
// the theme; state colours painted before are repainted in the new theme.
void applyTheme(Theme theme);
Theme currentTheme();
inline bool nightVision()
{
    return currentTheme() == Theme::NightVision;
}

// What a coloured state panel or lamp says.
enum class StateColour {
    Good,            // connected / origin acquired (GreenYellow by day)
    Bad,             // disconnected / no origin (red by day)
    LampLit,         // yellow by day
    LampUnlit,       // white by day
    DialogConnected, // the settings dialog's "CONNECTED" (green by day)
};
QColor stateColour(StateColour s, Theme theme);
// Text readable on that state's colour.
QColor stateTextColour(StateColour s, Theme theme);

// Paints w's background as state s in the current theme and marks it, so a
// later theme change repaints it.
void paintState(QWidget* w, StateColour s);

} // namespace qz
