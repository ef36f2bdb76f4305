#pragma once
// Several invocations of one program in a single run of the simulated
// instrument, for cases that share a scenario: each invocation's standard
// output, standard error and status are kept apart. Header-only.
#include "simtest.h"

#include <string>
#include <vector>

namespace simtest
{

struct Invocation {
    std::vector<std::string> args; // after the program name
    std::vector<std::string> env;  // "NAME=VALUE" for this invocation only
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The built program as a shell command (through qemu-arm for armhf builds).
inline std::string shell_program(const std::string &name)
{
    return (arm_mode() ? "qemu-arm -L /usr/arm-linux-gnueabihf " : "") + program(name);
}

// Runs program once per invocation, one after the other, in one simulated
// instrument set up by base (its argv is ignored). The run's own result
// comes back in run_result when asked for.
inline std::vector<Outcome> run_each(const std::string &program_name, Run base,
                                     const std::vector<Invocation> &invocations, Result *run_result = nullptr)
{
    std::string script = "mkdir -p /tmp/batch\n";
    for (size_t i = 0; i < invocations.size(); i++) {
        std::string cmd = "env";
        for (const auto &kv : invocations[i].env)
            cmd += " " + shell_quote(kv);
        cmd += " " + shell_program(program_name);
        for (const auto &a : invocations[i].args)
            cmd += " " + shell_quote(a);
        std::string f = "/tmp/batch/" + std::to_string(i);
        script += cmd + " >" + f + ".out 2>" + f + ".err; echo $? >" + f + ".status\n";
    }
    base.argv = {"sh", "-c", script};
    Result r = run(base);
    std::vector<Outcome> out;
    for (size_t i = 0; i < invocations.size(); i++) {
        std::string f = "files/tmp/batch/" + std::to_string(i);
        Outcome o;
        std::string status = r.record(f + ".status");
        if (!status.empty())
            o.status = std::stoi(status);
        o.out = r.record(f + ".out");
        o.err = r.record(f + ".err");
        out.push_back(o);
    }
    if (run_result)
        *run_result = r;
    return out;
}

} // namespace simtest
