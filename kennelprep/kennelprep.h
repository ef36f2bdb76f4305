#pragma once
#include "common/regseq.h"

#include <cstdint>

constexpr const char *MEM_DEV = "/dev/mem";

// The windows of the register sequence.
enum : uint8_t { SWDT_WINDOW = 0, SLCR_WINDOW = 1 };

// The set-up sequence through any accessor.
void kennelprep_program(const RegAccess &acc);
// The whole tool on the given memory device; returns main's result.
int kennelprep(const char *mem_path);
