#pragma once
// Service -> "Save support bundle...": one zip archive for a bug report with
// what the panel knows and the user would otherwise have to find by hand:
// the versions, the unit's present parameter set (read fresh), cfg.ini, the
// serial log, the ASCOM call log, the last lines of the panel's own log and
// the machine's OS release. Nothing else goes in.
//
// Window thread; blocks for the parameter read and the archiver.

namespace qz::core {

class TDromiFoc;

void SaveSupportBundleExecute(TDromiFoc& panel);

} // namespace qz::core
