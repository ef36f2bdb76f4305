// Each program's manual page held against the built program, which runs in
// the simulated instrument (some programs act on the hardware whatever
// their arguments). The page's SYNOPSIS must show what the program
// accepts, in both directions: every option it shows is accepted, with an
// argument exactly when it shows one; every other letter is refused by the
// program's option parser; a page without options belongs to a program
// without an option parser; each form's operands are enough and one fewer
// is refused with the usage text; and the usage text shows the same options
// and operands as the page.
#include "simbatch.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// One way of calling the program: the options that select it, and how many
// operands it takes.
struct Form {
    std::string flags;
    int required = 0;
    int optional = 0;
};

// Option letter to the name of its argument ("" for none), and the forms.
struct CommandLine {
    std::map<char, std::string> options;
    std::vector<Form> forms;
};

std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

bool is_macro(const std::string &w)
{
    static const std::set<std::string> macros = {"Nm", "Op", "Oo", "Oc", "Fl", "Ar", "Cm", "Ns",
                                                 "No", "Li", "Ic", "Pa", "Ql", "Sq", "Dq"};
    return macros.count(w) > 0;
}

// The command line that a page's SYNOPSIS shows: each Nm starts a form,
// Fl gives option letters (with an argument when Ar follows), Ar gives
// operands, Cm a keyword operand whose alternatives are separated by "|";
// inside Op or Oo/Oc they are optional.
CommandLine parse_synopsis(const std::string &page)
{
    CommandLine cl;
    bool in_synopsis = false;
    int open_blocks = 0;
    for (const std::string &line : simtest::lines(page)) {
        if (line.rfind(".Sh ", 0) == 0) {
            in_synopsis = line == ".Sh SYNOPSIS";
            continue;
        }
        if (!in_synopsis || line.empty() || line[0] != '.')
            continue;
        std::vector<std::string> t = words(line.substr(1));
        bool line_optional = false;
        for (size_t i = 0; i < t.size(); i++) {
            if (t[i] == "Nm") {
                cl.forms.emplace_back();
                continue;
            }
            if (cl.forms.empty())
                continue;
            Form &form = cl.forms.back();
            bool optional = line_optional || open_blocks > 0;
            if (t[i] == "Op") {
                line_optional = true;
            } else if (t[i] == "Oo") {
                open_blocks++;
            } else if (t[i] == "Oc") {
                open_blocks--;
            } else if (t[i] == "Fl") {
                char last = 0;
                while (i + 1 < t.size() && !is_macro(t[i + 1]))
                    for (char c : t[++i]) {
                        cl.options[c];
                        if (!optional)
                            form.flags += c;
                        last = c;
                    }
                if (last && i + 2 < t.size() && t[i + 1] == "Ar") {
                    cl.options[last] = t[i + 2];
                    i += 2;
                }
            } else if (t[i] == "Ar") {
                while (i + 1 < t.size() && !is_macro(t[i + 1])) {
                    i++;
                    (optional ? form.optional : form.required)++;
                }
            } else if (t[i] == "Cm") {
                while (i + 1 < t.size() && !is_macro(t[i + 1]))
                    i++;
                (optional ? form.optional : form.required)++;
            }
        }
    }
    return cl;
}

std::string basename_of(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// The program's usage line ("Usage: name [-sh] [-w W] operand [optional]",
// a parenthesised note ending it), if text holds one.
bool parse_usage(const std::string &text, const std::string &name, CommandLine &cl)
{
    for (const std::string &line : simtest::lines(text)) {
        if (line.rfind("Usage: ", 0) != 0 && line.rfind("usage: ", 0) != 0)
            continue;
        std::vector<std::string> t = words(line.substr(7));
        if (t.empty() || basename_of(t[0]) != name)
            continue;
        Form form;
        for (size_t i = 1; i < t.size() && t[i][0] != '('; i++) {
            if (t[i][0] != '[') {
                form.required++;
                continue;
            }
            std::string group = t[i];
            while (group.back() != ']' && i + 1 < t.size())
                group += " " + t[++i];
            std::string inner = group.substr(1, group.size() - 2);
            if (inner.empty() || inner[0] != '-') {
                form.optional++;
                continue;
            }
            size_t blank = inner.find(' ');
            std::string letters = inner.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
            for (char c : letters)
                cl.options[c];
            if (blank != std::string::npos && !letters.empty())
                cl.options[letters.back()] = inner.substr(blank + 1);
        }
        cl.forms.push_back(form);
        return true;
    }
    return false;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string page_of(const std::string &name)
{
    for (const char *section : {"1", "8"}) {
        std::string text =
            read_file(std::string(MANPAGES_SOURCE_DIR) + "/" + name + "/" + name + "." + section);
        if (!text.empty())
            return text;
    }
    return "";
}

struct Program {
    std::string name;
    // Operands that work, for the forms that take some.
    std::vector<std::string> operands;
    // A daemon: an accepted command line keeps it running, so such a run
    // is stopped after a while and judged by what it printed until then.
    bool daemon = false;
    std::string setup; // shell commands before the runs
};

const Program kPrograms[] = {
    {"rfbench"},
    {"boardbits", {"OPER_LED", "ON"}},
    {"peerbeacon"},
    {"queryline", {"127.0.0.1", "9001", "*IDN?"}},
    {"wavetap"},
    {"svcguard", {}, true},
    {"parkswitch", {"off"}},
    {"corekick", {"/tmp/cpu1.bin"}, false, "printf image > /tmp/cpu1.bin"},
    {"kennelprep"},
    {"sensorprime"},
    {"fixdoze", {"0"}},
    {"pulsekeeper", {}, true},
    {"uplinkcheck", {}, true},
};

enum class Expect {
    accepted,       // no option diagnostic, no usage text, the program ended
    accepted_help,  // no option diagnostic, ended with status 0 after the usage text
    refused_option, // the option parser refused the letter
    needs_argument, // the option parser asked for the letter's argument
    refused_usage,  // the usage text and a failure status
    no_parser,      // no option diagnostic at all
};

struct Probe {
    std::vector<std::string> args;
    Expect expect;
    bool stop = false; // a daemon's accepted run: stopped after a while
    char letter = 0;
};

struct Outcome {
    int status = -1;
    std::string err;
};

// Every probe in one run of the simulated instrument; a stopped run ends
// with status 124, a run that hangs with 137.
std::vector<Outcome> run_probes(const Program &p, const std::vector<Probe> &probes)
{
    std::string script = "mkdir -p /tmp/probe\n" + p.setup + "\n";
    for (size_t i = 0; i < probes.size(); i++) {
        std::string cmd = probes[i].stop ? "timeout -s TERM 3 " : "timeout -s KILL 60 ";
        cmd += simtest::shell_program(p.name);
        for (const std::string &a : probes[i].args)
            cmd += " " + simtest::shell_quote(a);
        std::string f = "/tmp/probe/" + std::to_string(i);
        script += cmd + " </dev/null >/dev/null 2>" + f + ".err; echo $? >" + f + ".status\n";
    }
    simtest::Result r = simtest::run({.argv = {"sh", "-c", script}, .timeout_s = 280});
    std::vector<Outcome> out;
    for (size_t i = 0; i < probes.size(); i++) {
        std::string f = "files/tmp/probe/" + std::to_string(i);
        Outcome o;
        std::string status = r.record(f + ".status");
        if (!status.empty())
            o.status = std::stoi(status);
        o.err = r.record(f + ".err");
        out.push_back(o);
    }
    return out;
}

std::string letters()
{
    std::string s;
    for (char c = 'a'; c <= 'z'; c++)
        s += c;
    for (char c = 'A'; c <= 'Z'; c++)
        s += c;
    for (char c = '0'; c <= '9'; c++)
        s += c;
    return s;
}

std::vector<Probe> probes_for(const Program &p, const CommandLine &page)
{
    std::vector<Probe> probes;
    // -h ends a run that would otherwise go on serving or watching.
    bool help = page.options.count('h') > 0;
    if (page.options.empty()) {
        std::vector<std::string> all;
        for (char c : letters())
            all.push_back(std::string("-") + c);
        probes.push_back({all, Expect::no_parser, p.daemon});
    }
    for (char c : page.options.empty() ? std::string() : letters()) {
        std::string opt = std::string("-") + c;
        auto it = page.options.find(c);
        if (it == page.options.end()) {
            probes.push_back({{opt}, Expect::refused_option, false, c});
        } else if (!it->second.empty()) {
            std::vector<std::string> args = {opt, "1"};
            if (help)
                args.push_back("-h");
            probes.push_back({args, help ? Expect::accepted_help : Expect::accepted, false, c});
            probes.push_back({{opt}, Expect::needs_argument, false, c});
        } else if (help) {
            // Clustered: an option that wanted an argument would swallow the h.
            probes.push_back({{c == 'h' ? opt : opt + "h"}, Expect::accepted_help, false, c});
        } else {
            probes.push_back({{opt}, Expect::accepted, false, c});
        }
    }
    for (const Form &form : page.forms) {
        if (static_cast<int>(p.operands.size()) < form.required) {
            ADD_FAILURE() << p.name << ": the page shows " << form.required
                          << " operands; this test knows working values for " << p.operands.size();
            continue;
        }
        std::vector<std::string> args;
        if (!form.flags.empty())
            args.push_back("-" + form.flags);
        args.insert(args.end(), p.operands.begin(), p.operands.begin() + form.required);
        bool plain = form.flags.empty() && form.required == 0;
        probes.push_back({args, Expect::accepted, p.daemon && plain});
        if (form.required > 0) {
            args.pop_back();
            probes.push_back({args, Expect::refused_usage});
        }
    }
    return probes;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string joined(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args)
        s += " " + a;
    return s;
}

void PrintTo(const Program &p, std::ostream *os)
{
    *os << p.name;
}

class Synopsis : public testing::TestWithParam<Program>
{
};

TEST_P(Synopsis, MatchesWhatTheProgramAccepts)
{
    const Program &p = GetParam();
    std::string text = page_of(p.name);
    ASSERT_FALSE(text.empty()) << "no manual page in the room of " << p.name;
    CommandLine page = parse_synopsis(text);
    ASSERT_FALSE(page.forms.empty()) << p.name << ": no SYNOPSIS";

    std::vector<Probe> probes = probes_for(p, page);
    std::vector<Outcome> outcomes = run_probes(p, probes);

    CommandLine usage;
    bool usage_seen = false;
    for (size_t i = 0; i < probes.size(); i++) {
        const Probe &pr = probes[i];
        const Outcome &o = outcomes[i];
        std::string call = p.name + joined(pr.args);
        std::string diag(1, pr.letter);
        bool refused = has(o.err, "invalid option -- '" + diag + "'");
        bool wants_argument = has(o.err, "requires an argument -- '" + diag + "'");
        bool any_diagnostic = has(o.err, "invalid option --") || has(o.err, "requires an argument --");
        CommandLine shown;
        bool shows_usage = parse_usage(o.err, p.name, shown);
        if (shows_usage && !usage_seen) {
            usage = shown;
            usage_seen = true;
        }
        SCOPED_TRACE(call + "\nstatus " + std::to_string(o.status) + ", standard error:\n" + o.err);
        // A daemon's stopped run (124) has ended as it should; 137 is a hang.
        bool ended = o.status >= 0 && o.status != 137;
        switch (pr.expect) {
        case Expect::accepted:
            EXPECT_FALSE(any_diagnostic) << "the page's command line is refused";
            EXPECT_FALSE(shows_usage) << "the page's command line gets the usage text";
            EXPECT_TRUE(ended) << "did not end";
            break;
        case Expect::accepted_help:
            EXPECT_FALSE(any_diagnostic) << "an option the page shows is not accepted as shown";
            EXPECT_TRUE(shows_usage && o.status == 0) << "-h was not reached";
            break;
        case Expect::refused_option:
            EXPECT_TRUE(refused && o.status > 0 && ended)
                << "-" << pr.letter << " is accepted, but the page does not show it";
            break;
        case Expect::needs_argument:
            EXPECT_TRUE(wants_argument && o.status > 0 && ended)
                << "the page shows an argument for -" << pr.letter << " that the program does not take";
            break;
        case Expect::refused_usage:
            EXPECT_TRUE(shows_usage && o.status > 0 && ended)
                << "one operand fewer than the page shows is accepted";
            break;
        case Expect::no_parser:
            EXPECT_FALSE(any_diagnostic) << "the program parses options that its page does not show";
            EXPECT_TRUE(ended) << "did not end";
            break;
        }
    }

    if (!usage_seen) {
        // A program without a usage text takes nothing from its command line.
        EXPECT_TRUE(page.options.empty()) << p.name << " prints no usage text but its page shows options";
        for (const Form &f : page.forms)
            EXPECT_EQ(f.required + f.optional, 0)
                << p.name << " prints no usage text but its page shows operands";
        return;
    }
    EXPECT_EQ(usage.options, page.options) << "the usage text and the page show different options";
    bool same_operands = false;
    for (const Form &f : page.forms)
        same_operands |= f.required == usage.forms[0].required && f.optional == usage.forms[0].optional;
    EXPECT_TRUE(same_operands) << "the usage text shows " << usage.forms[0].required << " operands and "
                               << usage.forms[0].optional
                               << " optional ones, which no form of the page shows";
}

INSTANTIATE_TEST_SUITE_P(ManualPage, Synopsis, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program> &param) { return param.param.name; });

} // namespace
