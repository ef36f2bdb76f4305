/*
 * Splits a tab-separated scenario file into lists of fields, then answers lookups by scanning
 * those lists for a matching first field.
 */
#include "scenario.h"

#include <fstream>

bool Scenario::load(const char *path)
{
    std::ifstream f(path);
    if (!f)
        return false;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        size_t start = 0;
        // The field is stored before the tab test, so even a line without tabs has field 0, which
        // the lookups read unchecked; a trailing tab adds an empty last field.
        for (;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        lines.push_back(fields);
    }
    return true;
}

std::vector<std::vector<std::string>> Scenario::all(const std::string &key) const
{
    std::vector<std::vector<std::string>> out;
    // A directive without arguments still counts, as an empty list.
    for (const auto &l : lines)
        if (l[0] == key)
            out.emplace_back(l.begin() + 1, l.end());
    return out;
}

std::string Scenario::get(const std::string &key, const std::string &fallback) const
{
    // Searching backwards lets the last line win: after "cpu1.shortwrite 1" and "cpu1.shortwrite
    // 2" the result is "2". A match without arguments gives an empty string, not the fallback.
    for (auto l = lines.rbegin(); l != lines.rend(); ++l)
        if ((*l)[0] == key)
            return l->size() > 1 ? (*l)[1] : std::string();
    return fallback;
}

bool Scenario::has(const std::string &key) const
{
    for (const auto &l : lines)
        if (l[0] == key)
            return true;
    return false;
}
