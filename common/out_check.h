#pragma once
// Output that must not be lost without a word. A program that prints
// results notes the result of every write to its output stream; finish()
// flushes the stream and reports the first failure as "write: reason" on
// standard error, so that a full disk or a closed pipe is a failure the
// caller hears of.
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace out_check
{

// The reason of the first failed write; 0 while none failed.
inline int first_error = 0;

// Notes the result of a stdio output call (negative when it failed);
// true when it succeeded.
inline bool note(int result)
{
    if (result < 0 && first_error == 0)
        first_error = errno != 0 ? errno : EIO;
    return result >= 0;
}

inline bool failed()
{
    return first_error != 0;
}

// Flushes out; true when nothing written to it was lost, else false after
// the one line "write: reason" on standard error.
inline bool finish(FILE *out)
{
    note(fflush(out));
    if (ferror(out) && first_error == 0)
        first_error = EIO;
    if (first_error == 0)
        return true;
    fprintf(stderr, "write: %s\n", strerror(first_error));
    return false;
}

// Forgets an earlier failure (a new stream, a new test).
inline void reset()
{
    first_error = 0;
}

} // namespace out_check
