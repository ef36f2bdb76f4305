#include "scenario.h"

#include <fstream>
#include <sstream>

bool Scenario::load(const char *path)
{
    std::ifstream f(path);
    if (!f)
        return false;
    std::string line;
    while (std::getline(f, line)) {
        auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream in(line);
        std::vector<std::string> words;
        std::string w;
        while (in >> w)
            words.push_back(w);
        if (!words.empty())
            lines.push_back(words);
    }
    return true;
}

std::vector<std::vector<std::string>> Scenario::all(const std::string &key) const
{
    std::vector<std::vector<std::string>> out;
    for (const auto &l : lines)
        if (l[0] == key)
            out.emplace_back(l.begin() + 1, l.end());
    return out;
}

std::string Scenario::get(const std::string &key, const std::string &fallback) const
{
    for (const auto &l : lines)
        if (l[0] == key)
            return l.size() > 1 ? l[1] : std::string();
    return fallback;
}

bool Scenario::has(const std::string &key) const
{
    for (const auto &l : lines)
        if (l[0] == key)
            return true;
    return false;
}
