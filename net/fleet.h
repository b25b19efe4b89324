// Fleet server: development overrides and the development-build test.
#pragma once
#include <string>

namespace fleet {

// True when the version text marks a development build.
bool IsDevBuild();
// Fleet server and signing-key override for the run; refused outside development builds.
bool SetDevServer(const std::wstring& url, const std::string& keyText);
// Install-id folder override for the run; refused outside development builds.
bool SetDevIdDir(const std::wstring& folder);

}  // namespace fleet
