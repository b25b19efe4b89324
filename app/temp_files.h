// The temporary diagnostic files: the folder the window and the window-less upload write them to,
// a new file's name there, and the purge of what earlier runs left behind.
#pragma once
#include <string>

// The folder of this program's temporary diagnostic files: "%TEMP%\\RoZaruzeDiag\\", created when
// missing; empty when there is no temporary folder or the folder is a link (its target is not ours).
std::wstring tempDiagDir();
// A new temporary diagnostic file's path: the folder, this process's id, "-", the default file name
// without its ".zip", ".qnd"; empty when there is no folder.
std::wstring tempDiagPath();
// Deletes every "*.qnd" file (not folder) left in the temporary diagnostic folder.
void purgeTempDiagFiles();
