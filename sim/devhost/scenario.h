#pragma once
// The checked scenario that the launcher writes: one directive a line,
// "name<TAB>arg<TAB>...". A directive that is not repeatable appears at most
// once; a repeatable one once per line of the scenario, in order.
#include <string>
#include <vector>

struct Scenario {
    std::vector<std::vector<std::string>> lines;
    bool load(const char *path);
    // Argument lists of every line with this key, in order.
    std::vector<std::vector<std::string>> all(const std::string &key) const;
    // First argument of the last line with this key, or fallback.
    std::string get(const std::string &key, const std::string &fallback = "") const;
    bool has(const std::string &key) const;
};
