// Diagnosis, save and upload actions of the window: the start button writes the diagnostic file on a
// worker, the user saves it as a ZIP archive or uploads it and copies the receipt code; the action
// buttons' enabled state, the status it leaves, and the window's own temporary diagnostic file.
#pragma once
#include <cstdint>
#include <string>

namespace exporter {
struct Result;
}
namespace upload {
struct Result;
}
struct SaveDone;

// The user's Desktop folder, the default save folder; empty when it cannot be found.
std::wstring desktopDir();

// Command handlers of the start, save and upload buttons; the save copies the file on a worker.
void startDiagnosis();
void onSave();
void onUploadButton();
// Result handlers; the window frees the result after they return.
void onDiagnosisDone(const exporter::Result& result);
void onUploadDone(const upload::Result& result);
void onSaveDone(const SaveDone& done);

// Enables the action buttons and option checkboxes exactly when not busy; runs the progress bar's
// marquee while busy.
void setBusy(bool busy);

// The save target: the first free form of the default file name in the save folder, or the name the
// user chose in the Save As dialog. False when the user cancelled. `replaceAsked` is true only when
// the dialog itself asked before replacing whatever is at the path; otherwise the save must not
// replace an existing file.
bool chooseSavePath(std::wstring& path, bool& replaceAsked);
// The folder (a "\" added when missing) and the name, or the first of "stem (2).ext" to
// "stem (99).ext" that does not exist; empty when all of them exist.
std::wstring uniqueFilePath(const std::wstring& folder, const std::wstring& name);
// The file's size; 0 when it cannot be read.
uint64_t fileSizeOf(const std::wstring& path);
// "N KB" (rounded up) below 1 MiB, else "N.N MB".
std::wstring formatFileSize(uint64_t bytes);
// Opens an Explorer window with the file selected.
void showInExplorer(const std::wstring& path);

// Development demonstration ("-demo"): "running", or a finished diagnosis, "saved" or "uploaded".
void applyDemoState(const std::wstring& word);
// Development hook of the save worker ("-holdsave <event name>"): the copy waits until a test sets
// that named event, after setting "<event name>-held" to say it waits.
void holdSaveForTest();

// Deletes the window's temporary file, when it has one, and forgets it.
void deleteTempDiag();
