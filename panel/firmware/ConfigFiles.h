#pragma once
// The configuration file actions of the main window: save the unit's
// parameter set to a configuration archive (.xmlc), download the loaded
// document, load the default configuration and download it, load a
// configuration archive and download it, write the newest backup back. Every
// download first shows what changes and keeps a backup of the unit's present
// set (device::WriteWholeSet). Errors end the action with one box
// through the dialog interface; temporary and unpacked files are deleted on
// every path; an existing archive is replaced only by a complete new one.

namespace qz::firmware {

class UpdateHost;

void UploadExecute(UpdateHost& host);
void DownloadExecute(UpdateHost& host);
void LoadDefaultConfigExecute(UpdateHost& host);
void LoadConfigandDownloadExecute(UpdateHost& host);
// Writes the newest backup (the unit's set before the last whole-set write
// or factory reset) back, through the same question.
void RestorePreviousExecute(UpdateHost& host);

} // namespace qz::firmware
