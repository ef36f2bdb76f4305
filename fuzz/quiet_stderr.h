#pragma once
// For LLVMFuzzerInitialize: the programs' own messages on standard error
// would drown the fuzzer's output, so the run gets -close_fd_mask=2.
inline void quiet_stderr(int *argc, char ***argv)
{
    static char *args[64];
    static char quiet[] = "-close_fd_mask=2";
    int n = 0;
    for (; n < *argc && n < 62; n++)
        args[n] = (*argv)[n];
    args[n++] = quiet;
    args[n] = nullptr;
    *argc = n;
    *argv = args;
}
