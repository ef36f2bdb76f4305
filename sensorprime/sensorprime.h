#pragma once
#include "common/regseq.h"

constexpr const char *MEM_DEV = "/dev/mem";

// The reset and the continuous-sequence set-up through any accessor.
void sensorprime_program(const RegAccess &acc);
// The whole tool on the given memory device; returns main's result.
int sensorprime(const char *mem_path);
