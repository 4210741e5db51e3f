#pragma once
// Where the program's own files live ("beside the program"): languages.ini,
// config/default/config.xml, QZZ, libQZBUS.so. That is the executable's
// folder; QZ_PROGRAM_DIR overrides it so that test programs, which are built
// elsewhere, find the same files as the panel.

#include <QString>

namespace qz {

// Folder of the program files, without a trailing separator.
QString programFolder();

// programFolder() + "/" + relative
QString programFile(const QString& relative);

} // namespace qz
