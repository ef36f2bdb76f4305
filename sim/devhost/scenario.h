#pragma once
// A scenario: one directive per line, "key arg arg ...", '#' starts a comment.
#include <string>
#include <vector>

struct Scenario {
    std::vector<std::vector<std::string>> lines;
    bool load(const char *path);
    // Argument lists of every line with this key, in order.
    std::vector<std::vector<std::string>> all(const std::string &key) const;
    // First argument of the first line with this key, or fallback.
    std::string get(const std::string &key, const std::string &fallback = "") const;
    bool has(const std::string &key) const;
};
