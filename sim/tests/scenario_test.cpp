// The scenario language, read without a run (no root): the checker's
// refusals and where a path leads, the one decoder of TEXT, and the names
// that the parts read against the names they declare.
#include "../testsupport/refusals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Ran {
    int status;
    std::string out, err;
};

// scenario.py with args (each quoted for the shell), its status and streams.
Ran scenario_py(const std::vector<std::string> &args)
{
    char tmpl[] = "/tmp/rfsim-scenario-test-XXXXXX";
    if (!mkdtemp(tmpl))
        return {-1, "", "mkdtemp"};
    std::string dir = tmpl, cmd = "/usr/bin/python3 " SIM_SOURCE_DIR "/scenario.py";
    for (const auto &a : args) {
        std::string q;
        for (char c : a)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += " '" + q + "'";
    }
    cmd += " >" + dir + "/out 2>" + dir + "/err";
    int rc = std::system(cmd.c_str());
    Ran r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(dir + "/out"), slurp(dir + "/err")};
    std::filesystem::remove_all(dir);
    return r;
}

// The checked form of a scenario's text, or the checker's message.
Ran check(const std::string &text)
{
    char tmpl[] = "/tmp/rfsim-scenario-XXXXXX.scn";
    int fd = mkstemps(tmpl, 4);
    if (fd < 0)
        return {-1, "", "mkstemps"};
    close(fd);
    std::ofstream(tmpl) << text;
    std::string checked = std::string(tmpl) + ".checked";
    Ran r = scenario_py({"check", tmpl, checked});
    r.out = slurp(checked);
    r.err = r.err.empty() ? "" : r.err.substr(r.err.find(".scn") + 4);
    std::filesystem::remove(tmpl);
    std::filesystem::remove(checked);
    return r;
}

} // namespace

// A fault the run could not make, or a path that is (or leads, through the
// links the run will follow) outside the simulated trees or into the
// simulator's own state, is refused with the line and what was wrong.
TEST(Scenario, RefusesWhatTheRunCouldNotDoAndPathsByWhereTheyLead)
{
    for (const auto &c : scenario_refusals) {
        auto r = check(c.scenario);
        EXPECT_EQ(r.status, 1) << c.scenario;
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << c.scenario << r.err;
    }
}

// Accepted paths are kept as where they lead, so that every part reads the
// path the run will write.
TEST(Scenario, KeepsAPathAsWhereItLeads)
{
    if (!std::filesystem::is_symlink("/var/run") || !std::filesystem::is_symlink("/var/lock"))
        GTEST_SKIP() << "this host has no /var/run and /var/lock links";
    struct Case {
        std::string text, checked;
    };
    // clang-format off
    const Case cases[] = {
        {"file /var/run/x.pid 1\n", "file\t/run/x.pid\t1\n"},
        {"file /var/lock/LCK..ttyPS1 1\n", "file\t/run/lock/LCK..ttyPS1\t1\n"},
        {"absent /var/run\n", "absent\t/var/run\n"}, // the link itself
        {"file /opt/korvane/../korvane/data/serial SN\n", "file\t/opt/korvane/data/serial\tSN\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        auto r = check(c.text);
        EXPECT_EQ(r.status, 0) << c.text << r.err;
        EXPECT_EQ(r.out, c.checked) << c.text;
    }
}

// TEXT is read one way by every part: the file a scenario writes and the
// command service's replies hold the same bytes.
TEST(Scenario, DecodesTextOneWay)
{
    struct Case {
        std::string text, bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"plain", "plain"},
        {"a\\nb\\r\\tc\\\\", "a\nb\r\tc\\"},
        {"\\a\\b\\f\\v\\e", "\a\b\f\v\x1b"},
        {"\\x41\\x4a\\x4A7", "AJJ7"},
        {"\\x", "\\x"},
        {"\\xg", "\\xg"},
        {"\\0101\\0", std::string("A\0", 2)},
        {"\\07777", "\xff" "7"},
        {"up to\\cnot this", "up to"},
        {"\\q\\", "\\q\\"},
        {"\\x23 a hash", "# a hash"},
    };
    // clang-format on
    for (const auto &c : cases) {
        auto r = scenario_py({"decode", c.text});
        EXPECT_EQ(r.status, 0) << c.text << r.err;
        EXPECT_EQ(r.out, c.bytes) << c.text;
    }
    // The command service takes its decoder from the scenario reader.
    EXPECT_NE(slurp(SIM_SOURCE_DIR "/services/scpi.py").find("from scenario import decode"),
              std::string::npos);
}

// Every directive a part reads is declared (a typo in a reader would never
// see its line), and every declared one is read by some part.
TEST(Scenario, EveryDirectiveReadIsDeclaredAndEveryDeclaredOneIsRead)
{
    auto table = scenario_py({"table"});
    ASSERT_EQ(table.status, 0) << table.err;
    std::set<std::string> declared;
    std::regex row("^\\| `([a-z0-9_.]+)");
    std::istringstream rows(table.out);
    for (std::string line; std::getline(rows, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row))
            declared.insert(m[1]);
    }
    ASSERT_GT(declared.size(), 10u);

    // The forms in which the parts read a directive: the Python and C++
    // readers' calls, a checked line's name compared, the shell parts'
    // helpers, and a dotted name looked up in a table of lines.
    const std::vector<std::regex> forms = {
        std::regex(R"re(\b(?:one|get|has|all|directive)\(\s*(?:\w+,\s*)?"([a-z0-9_.]+)")re"),
        std::regex(R"re((?:\[0\]|\$1)\s*==\s*"([a-z0-9_.]+)")re"),
        std::regex(R"re(\b(?:scen|scen_has|forced)\s+([a-z0-9_.]+))re"),
        std::regex(R"re("([a-z0-9_]+\.[a-z0-9_.]+)"\s+in\s)re"),
        std::regex(R"re(for \w+ in \(.*"([a-z0-9_]+\.[a-z0-9_.]+)")re"),
    };
    std::regex dotted(R"re("([a-z0-9_]+\.[a-z0-9_.]+)")re");
    std::set<std::string> read, undeclared;
    namespace fs = std::filesystem;
    for (auto dir : {"", "launcher", "parts", "fakes", "services", "services/serial_models", "devhost"}) {
        for (const auto &e : fs::directory_iterator(fs::path(SIM_SOURCE_DIR) / dir)) {
            std::string name = e.path().filename();
            if (!e.is_regular_file() || (std::string(dir).empty() && name != "run" && name != "boot.py"))
                continue;
            std::istringstream text(slurp(e.path()));
            for (std::string line; std::getline(text, line);) {
                auto start = line.find_first_not_of(" \t");
                if (start == std::string::npos || line[start] == '#' || line.compare(start, 2, "//") == 0)
                    continue;
                for (const auto &f : forms) {
                    for (std::sregex_iterator it(line.begin(), line.end(), f), end; it != end; ++it) {
                        std::string found = (*it)[1];
                        // A tuple of names counts each.
                        if (line.find("for ") != std::string::npos && line.find(" in (") != std::string::npos)
                            for (std::sregex_iterator d(line.begin(), line.end(), dotted); d != end; ++d)
                                read.insert((*d)[1]);
                        read.insert(found);
                        if (!declared.count(found))
                            undeclared.insert(found + " (" + std::string(dir) + "/" + name + ")");
                    }
                }
            }
        }
    }
    EXPECT_EQ(undeclared, std::set<std::string>{});
    std::set<std::string> unread;
    for (const auto &d : declared)
        if (!read.count(d))
            unread.insert(d);
    EXPECT_EQ(unread, std::set<std::string>{});
}
