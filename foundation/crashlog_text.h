// The crash log's stateless helpers: RFC 3339 local time stamps and their parser, text trimming and
// splitting, whole-file reads and writes, the Windows version text and the executable's name.
// Internal to the crash log (and its tests); other modules have their own text functions.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/handles.h"

namespace crashlog {

// An instant: 100-ns intervals since 1601-01-01 UTC (a FILETIME read as one number); 0 is no time.
using Instant = uint64_t;

// The journal's files are never reached through a link (a reparse point) or a second name of a file
// (a hard link): such a file is left as it is and the operation fails.
// Created or emptied for writing; others may read, write and delete it meanwhile.
FileHandle createForWrite(const std::wstring& path);
// Reads at most `limit` bytes; false only when the file cannot be opened (a read error keeps what was read).
bool readFile(const std::wstring& path, size_t limit, std::string& out);
// Replaces the file with `bytes`; true when every byte was written.
bool writeFile(const std::wstring& path, const std::string& bytes);
// The deletes also remove a read-only file.
bool deleteFile(const std::wstring& path);
// Deletes the file's name at once even while it is open elsewhere; false where the system cannot.
bool deleteNow(const std::wstring& path);
// Renames the file, replacing one of the new name unless told not to.
bool moveFile(const std::wstring& from, const std::wstring& to, bool replace = true);
// An open handle of the folder when it exists and is no link, else none; while it is held the folder
// cannot be renamed.
FileHandle plainFolder(const std::wstring& path);

// Strips space, TAB, CR and LF at both ends (not the other control characters).
std::string trim(const std::string& text);
// The pieces between separators, empty ones included; no separator in the text gives one piece.
std::vector<std::string> split(const std::string& text, const std::string& separator);
// Trimmed, cut before the first line break, at most 200 bytes plus "…" without splitting a character.
std::string oneLine(const std::string& text);

Instant nowFileTime();
// Local time of the instant in the system's zone with its rules for that date, and the UTC offset in minutes.
bool toLocal(Instant instant, SYSTEMTIME& local, int& offsetMinutes);
// Decimal of the absolute value, left-padded with zeros to `width`.
std::string padNumber(int value, int width);
// "Z" (when allowed and zero), else "+hh:mm" / "-hh:mm".
std::string formatOffset(int offsetMinutes, bool allowZ);
// "YYYY-MM-DDThh:mm:ss[.mmm]" plus the offset, in local time; empty when the conversion fails.
std::string formatTime(Instant instant, bool milliseconds, bool allowZ);
// The instant of an RFC 3339 text with a zone ("Z" or a numeric offset); 0 when malformed or impossible.
Instant parseTime(const std::string& text);

// "<product> <display version> build <build>.<revision>", or "Windows" when the version key is missing.
std::string windowsVersion();
// The file name of the running executable; empty when its path cannot be read whole.
std::wstring exeName();
// A REG_SZ or REG_EXPAND_SZ value (the latter expanded) of at most 1024 bytes; empty on any failure.
std::wstring regString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);

}  // namespace crashlog
