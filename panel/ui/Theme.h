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
#include <QPixmap>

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
    NoOrigin,        // connected, but the axis has no origin yet (orange by day)
};
QColor stateColour(StateColour s, Theme theme);
// Text readable on that state's colour.
QColor stateTextColour(StateColour s, Theme theme);

// Paints w's background as state s in the current theme and marks it, so a
// later theme change repaints it.
void paintState(QWidget* w, StateColour s);

// Paints an entry field as accepting its text or refusing it (a red field by
// day, a brighter red field at night), marked like paintState.
void paintField(QWidget* w, bool valid);
bool fieldValid(const QWidget* w);

// A picture in shades of red only, its brightness kept up to the night text's
// red: how icons drawn in colour are shown in night vision.
QPixmap nightTinted(const QPixmap& picture);

// The brightest colour the night vision palette uses: nothing on a window
// is brighter in night vision.
QColor nightBrightest();

} // namespace qz
