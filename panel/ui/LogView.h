#pragma once
// A log page: lines appended at the end, the oldest dropped beyond a cap.

#include <QString>

class QPlainTextEdit;

namespace qz {

inline constexpr int LogLineCap = 1000;
// Appends a line, first deleting the oldest when more than LogLineCap are held.
void AppendLogLine(QPlainTextEdit& memo, const QString& line);

} // namespace qz
