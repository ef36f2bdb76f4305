#pragma once
// Readers of the records that a run of the simulated instrument leaves:
// tab-separated rows, one a line (device logs, syslog.log, scpi.log,
// enginehost.log, ...). Header-only.
#include <string>
#include <vector>

namespace simtest
{

using Row = std::vector<std::string>;

// Every line of a record, split at its tabs (a line without a tab is a row
// of one field). A missing last newline is no extra row.
inline std::vector<Row> rows(const std::string &text)
{
    std::vector<Row> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        Row row;
        size_t start = pos;
        for (;;) {
            size_t tab = text.find('\t', start);
            if (tab == std::string::npos || tab > end) {
                row.push_back(text.substr(start, end - start));
                break;
            }
            row.push_back(text.substr(start, tab - start));
            start = tab + 1;
        }
        out.push_back(row);
        pos = end + 1;
    }
    return out;
}

// Field i of a row, or "" when the row is shorter.
inline std::string field(const Row &row, size_t i)
{
    return i < row.size() ? row[i] : std::string();
}

// Field `take` of the rows whose field `match` is `value`, in order: the
// bytes written to a device are pick(log, 2, "w", 3).
inline std::vector<std::string> pick(const std::string &text, size_t match, const std::string &value,
                                     size_t take)
{
    std::vector<std::string> out;
    for (const auto &row : rows(text))
        if (field(row, match) == value)
            out.push_back(field(row, take));
    return out;
}

// A row of syslog.log: "facility.level<TAB>ident<TAB>pid<TAB>text".
struct SyslogRow {
    std::string facility, level, ident, pid, text;
};

inline std::vector<SyslogRow> syslog_rows(const std::string &text)
{
    std::vector<SyslogRow> out;
    for (const auto &row : rows(text)) {
        std::string prio = field(row, 0);
        size_t dot = prio.find('.');
        SyslogRow s;
        s.facility = prio.substr(0, dot);
        s.level = dot == std::string::npos ? std::string() : prio.substr(dot + 1);
        s.ident = field(row, 1);
        s.pid = field(row, 2);
        // The text may hold tabs of its own.
        for (size_t i = 3; i < row.size(); i++)
            s.text += (i > 3 ? "\t" : "") + row[i];
        out.push_back(s);
    }
    return out;
}

} // namespace simtest
