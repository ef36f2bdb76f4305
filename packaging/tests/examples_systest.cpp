// Every manual page's EXAMPLES run in the instrument in a box, as a reader
// would type them: the box booted with the amd64 package and the scenario
// that the page names (RF_SCENARIO=...), the page's commands one after the
// other in one shell in /root, each one's standard output held against
// the lines that the page shows after it, and its exit status 0. A line
// "..." in the page stands for more output, which is not compared. The
// examples that cannot run in a box are skipped, each with its reason.
#include "package.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Example {
    std::string command;
    std::vector<std::string> shown; // the output the page shows
    bool more = false;              // the page ends the shown output with "..."
};

struct Page {
    std::string scenario; // a name in sim/scenarios, or "" for the box as it boots
    std::vector<Example> examples;
};

// Examples that cannot run in a box, by page and command, with the reason.
struct Skip {
    const char *page, *command, *reason;
};
const Skip kSkips[] = {
    {"svcguard", "svcguard -r 3",
     "a foreground daemon that runs until it is killed; its lines need the backend to crash"},
};

// What a page takes as given in its working directory, laid before its
// commands run.
struct Given {
    const char *page, *setup, *what;
};
const Given kGiven[] = {
    {"corekick", "head -c 4096 /dev/zero >cpu1.bin", "the firmware image that the example loads"},
};

const char *skip_reason(const std::string &page, const std::string &command)
{
    for (const Skip &s : kSkips)
        if (page == s.page && command == s.command)
            return s.reason;
    return nullptr;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> programs()
{
    std::vector<std::string> out;
    std::istringstream in(read_file(PACKAGE_SOURCE_DIR "/cmake/programs.txt"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] >= 'a' && line[0] <= 'z')
            out.push_back(line.substr(0, line.find_first_of(" \t")));
    return out;
}

std::string page_source(const std::string &name)
{
    for (const char *section : {"1", "8"}) {
        std::string text = read_file(PACKAGE_SOURCE_DIR "/" + name + "/" + name + "." + section);
        if (!text.empty())
            return text;
    }
    return "";
}

// A literal line as the reader sees it: the page's escapes undone.
std::string unescape(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        char c = line[++i];
        if (c == 'e')
            out += '\\';
        else if (c == '-')
            out += '-';
        else if (c == '(' && line.compare(i + 1, 2, "aq") == 0)
            out += '\'', i += 2;
        else if (c != '&')
            out += '\\', out += c;
    }
    return out;
}

// The EXAMPLES section: its literal displays (.Bd -literal to .Ed, and .Dl
// lines), where a line starting "# " or "$ " is a command and the lines up
// to the next command are its output; and the scenario that the section names.
Page parse_examples(const std::string &source)
{
    Page page;
    std::istringstream in(source);
    bool inside = false, literal = false;
    std::string text;
    auto add_line = [&](const std::string &raw) {
        std::string line = unescape(raw);
        if (line.rfind("# ", 0) == 0 || line.rfind("$ ", 0) == 0)
            page.examples.push_back({line.substr(2), {}});
        else if (page.examples.empty())
            ADD_FAILURE() << "output before any command: " << line;
        else if (line == "...")
            page.examples.back().more = true;
        else
            page.examples.back().shown.push_back(line);
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".Sh ", 0) == 0) {
            inside = line == ".Sh EXAMPLES";
            continue;
        }
        if (!inside)
            continue;
        if (line.rfind(".Bd -literal", 0) == 0)
            literal = true;
        else if (line == ".Ed")
            literal = false;
        else if (literal)
            add_line(line);
        else if (line.rfind(".Dl ", 0) == 0)
            add_line(line.substr(4));
        else
            text += line + "\n";
    }
    std::smatch m;
    static const std::regex scenario(R"(RF_SCENARIO=(?:sim/scenarios/)?([a-z0-9-]+)(?:\.scn)?)");
    if (std::regex_search(text, m, scenario))
        page.scenario = m[1];
    return page;
}

std::string lines_of(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += l + "\n";
    return s;
}

class Examples : public testing::TestWithParam<std::string>
{
};

TEST(ExamplesParser, ReadsCommandsOutputsAndTheScenario)
{
    Page p = parse_examples(
        ".Sh DESCRIPTION\n.Bd -literal\n# not an example\n.Ed\n"
        ".Sh EXAMPLES\nWith\n.Ql RF_SCENARIO=sim/scenarios/boardbits-pll.scn ./instrument bash :\n"
        ".Bd -literal -offset indent\n# one \\e\n1\n\\&...\n$ two\n.Ed\n"
        ".Dl $ printf '\\(aq'\n.Sh SEE ALSO\n");
    EXPECT_EQ(p.scenario, "boardbits-pll");
    ASSERT_EQ(p.examples.size(), 3u);
    EXPECT_EQ(p.examples[0].command, "one \\");
    EXPECT_EQ(p.examples[0].shown, std::vector<std::string>{"1"});
    EXPECT_TRUE(p.examples[0].more);
    EXPECT_EQ(p.examples[1].command, "two");
    EXPECT_TRUE(p.examples[1].shown.empty());
    EXPECT_FALSE(p.examples[1].more);
    EXPECT_EQ(p.examples[2].command, "printf '''");
}

TEST_P(Examples, RunInTheBoxAsTheyShow)
{
    const std::string name = GetParam();
    ASSERT_TRUE(std::filesystem::exists(amd64_package())) << "run scripts/package amd64";
    Page page = parse_examples(page_source(name));
    ASSERT_FALSE(page.examples.empty()) << name << "'s page has no examples";
    std::string scenario;
    if (!page.scenario.empty()) {
        scenario = read_file(PACKAGE_SOURCE_DIR "/sim/scenarios/" + page.scenario + ".scn");
        ASSERT_FALSE(scenario.empty())
            << name << "'s page names no scenario of sim/scenarios: " << page.scenario;
    }

    // Each command on a line of its own, as typed; its output and status
    // go to files of the run's records.
    std::string script = "mkdir /tmp/ex; cd /root\n";
    for (const Given &g : kGiven)
        if (name == g.page)
            script += std::string(g.setup) + "\n";
    std::vector<size_t> ran;
    for (size_t i = 0; i < page.examples.size(); i++) {
        if (const char *why = skip_reason(name, page.examples[i].command)) {
            std::cout << "skipped: " << page.examples[i].command << ": " << why << "\n";
            continue;
        }
        std::string n = "/tmp/ex/" + std::to_string(i);
        script += "{ " + page.examples[i].command + "\n} >" + n + ".out 2>" + n + ".err; echo $? >" + n +
                  ".status\n";
        ran.push_back(i);
    }
    // What differs from the page, one text per example.
    auto attempt = [&]() {
        std::vector<std::string> wrong;
        auto r =
            simtest::run({.argv = {"sh", "-c", script},
                          .scenario = "peerbeacon.bin " + simtest::program("peerbeacon") + "\n" + scenario,
                          .timeout_s = 240,
                          .boot = amd64_package()});
        if (r.status != 0)
            return std::vector<std::string>{"the run ended with status " + std::to_string(r.status) + ": " +
                                            r.err};
        for (size_t i : ran) {
            const Example &e = page.examples[i];
            std::string n = "files/tmp/ex/" + std::to_string(i);
            std::string out = r.record(n + ".out"), status = r.record(n + ".status");
            // What a page cannot show: the CR of a CGI program's header lines,
            // and output that does not end its last line.
            std::erase(out, '\r');
            if (!out.empty() && out.back() != '\n')
                out += '\n';
            std::string shown = lines_of(e.shown);
            if (e.more ? out.compare(0, shown.size(), shown) != 0 : out != shown)
                wrong.push_back(e.command + "\nprinted:\n" + out + "the page shows:\n" + shown +
                                (e.more ? "...\n" : "") + "stderr:\n" + r.record(n + ".err"));
            else if (status != "0\n")
                wrong.push_back(e.command + "\nexit status " + status + "stderr:\n" + r.record(n + ".err"));
        }
        return wrong;
    };
    auto wrong = attempt();
    if (!wrong.empty()) {
        // A loaded machine can hold a device's answer past a program's own
        // wait (fixdoze's 2 s for the GPS receiver): a second boot decides.
        std::cout << "again, after:\n" << wrong[0] << "\n";
        wrong = attempt();
    }
    for (const auto &w : wrong)
        ADD_FAILURE() << w;
}

INSTANTIATE_TEST_SUITE_P(ManualPage, Examples, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<std::string> &param) { return param.param; });

} // namespace
