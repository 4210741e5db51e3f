#pragma once
// What the program entry sets up around the main window, in one place so the
// tests run the same code.

#include <functional>

class QWidget;

namespace qz {

// Numbers are written and read with '.' whatever the desktop's locale: Qt's
// default locale becomes C and so does the C library's LC_NUMERIC (which
// QApplication takes from the environment and printf-style formatting uses).
void UseDotDecimalSeparator();

// Application name "My Dromi Focuser" without a display name, so window
// titles are exactly the captions the windows set (no " — <name>" suffix);
// the dark theme for every window; '.' decimals.
void SetUpApplication();

// Runs body and returns its result. An exception that escapes it is shown in
// an error box (application title, the exception's message; empty when it
// is not a std::exception) while the application still exists, and the
// result is 1.
int RunGuarded(const std::function<int()>& body, QWidget* parent = nullptr);

} // namespace qz
