#pragma once
// svcguard's usage text as the program prints it, for the unit and the
// system tests.
#include <string>

inline std::string usage_text(const std::string &prog)
{
    return "Usage: " + prog +
           " [-h] [-r count]\n\n"
           "Enginehost watchdog keeps the enginehost running.\n"
           "Unless -r is specified, the system will not reboot.\n\n"
           "svcguard uses the init script at: /etc/init.d/enginehost\n"
           "svcguard expects a responsive TCP port at: 127.0.0.1:4000\n\n"
           "Options:\n"
           "   -r count      reboot after count failures\n"
           "   -h            show this help\n";
}
