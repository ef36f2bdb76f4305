#include "wavetap/wavetap.h"

#include <csignal>
#include <cstdlib>

int main()
{
    // A web client that goes away must leave a report and status 0, not a
    // SIGPIPE death.
    signal(SIGPIPE, SIG_IGN);
    serve_request(getenv("REQUEST_METHOD"), secure_getenv("HTTP_RANGE"), CommandPort);
}
