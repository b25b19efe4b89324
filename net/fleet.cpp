#include "net/fleet.h"

#include <string_view>

#include "build_settings.h"

namespace fleet {

bool IsDevBuild() { return std::string_view(build::kVersion).find("-dev") != std::string_view::npos; }

bool SetDevServer(const std::wstring& url, const std::string& keyText) {
    if (!IsDevBuild()) return false;
    return false;  // the development server override is not available yet
}

bool SetDevIdDir(const std::wstring& folder) {
    if (!IsDevBuild()) return false;
    return false;  // the development install-id folder is not available yet
}

}  // namespace fleet
