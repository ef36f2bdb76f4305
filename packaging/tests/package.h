#pragma once
// The amd64 package that scripts/package builds, of the version at the top
// of debian/changelog.
#include <fstream>
#include <string>

inline std::string amd64_package()
{
    std::ifstream f(PACKAGE_SOURCE_DIR "/debian/changelog");
    std::string first;
    std::getline(f, first);
    auto open = first.find('('), close = first.find(')');
    std::string version = first.substr(open + 1, close - open - 1);
    return PACKAGE_SOURCE_DIR "/build/packages/instrument-utils_" + version + "_amd64.deb";
}
