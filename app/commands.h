// Window-less commands: self-tests, test commands and development scans, each run by the entry point.
#pragma once
#include <string>

// Ed25519 vectors ("-edtest", development builds): each line of the input holds a public key, a
// message and a signature in hexadecimal, separated by single spaces; the output gets "1" or "0"
// per line. False (and no output file) for an unreadable input or a line with fewer than two spaces.
bool runEdTest(const std::wstring& inputPath, const std::wstring& outputPath);
