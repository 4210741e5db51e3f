#pragma once
// The configuration file actions of the main window: save the unit's
// parameter set to a configuration archive (.xmlc), download the loaded
// document, load the default configuration and download it, load a
// configuration archive and download it. Errors end the action with one box
// through the dialog interface; temporary and unpacked files are deleted on
// every path; an existing archive is replaced only by a complete new one.

namespace qz::firmware {

class UpdateHost;

void UploadExecute(UpdateHost& host);
void DownloadExecute(UpdateHost& host);
void LoadDefaultConfigExecute(UpdateHost& host);
void LoadConfigandDownloadExecute(UpdateHost& host);

} // namespace qz::firmware
