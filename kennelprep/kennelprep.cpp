// kennelprep: arm the system watchdog timer, counting the CPU_1x clock.
// Restarting it afterwards is someone else's job.
// Exit status: 0 armed; 255 an argument given (the usage line), /dev/mem
// cannot be opened or a window cannot be mapped, before any register is
// written.
#include "kennelprep/kennelprep.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

constexpr off_t SWDT_BASE = 0xF8005000;
constexpr size_t SWDT_LEN = 0xFFF;
constexpr off_t SLCR_BASE = 0xF8000000;
constexpr size_t SLCR_LEN = 0xFFFF;

constexpr uint32_t SWDT_MODE = 0x000;
constexpr uint32_t SWDT_CONTROL = 0x004;
constexpr uint32_t SWDT_RESTART = 0x008;
constexpr uint32_t SLCR_UNLOCK = 0x008;
constexpr uint32_t WDT_CLK_SEL = 0x304;

// Every store carries its register's access key (MODE 0xABC in bits 12-23,
// CONTROL 0x248 in bits 14-25, RESTART 0x1999, unlock 0xDF0D): without it
// the hardware ignores the write.
constexpr RegWrite setup[] = {
    // Disable the watchdog while it is reprogrammed.
    {SWDT_WINDOW, SWDT_MODE, 0x00ABC000, 0},
    {SLCR_WINDOW, SLCR_UNLOCK, 0x0000DF0D, 0},
    // Bit 0 clear: count the internal CPU_1x clock.
    {SLCR_WINDOW, WDT_CLK_SEL, 0x00000000, 0},
    // Restart value 0x7C3 (upper 12 bits of the counter), prescaler /4096.
    {SWDT_WINDOW, SWDT_CONTROL, 0x00921F0F, 10},
    {SWDT_WINDOW, SWDT_RESTART, 0x00001999, 0},
    // Enable with system reset, no interrupt, longest reset pulse.
    {SWDT_WINDOW, SWDT_MODE, 0x00ABC073, 10},
};
// The SLCR stays unlocked: other bring-up steps still write it.

void kennelprep_program(const RegAccess &acc)
{
    reg_write_all(setup, acc);
}

int kennelprep(const char *mem_path)
{
    int fd = open(mem_path, O_RDWR);
    if (fd < 0) {
        puts("Failed to open /dev/mem");
        return -1;
    }
    void *swdt = mmap(nullptr, SWDT_LEN, PROT_READ | PROT_WRITE, MAP_SHARED, fd, SWDT_BASE);
    if (swdt == MAP_FAILED) {
        puts("SWDT mmap failed");
        close(fd);
        return -1;
    }
    void *slcr = mmap(nullptr, SLCR_LEN, PROT_READ | PROT_WRITE, MAP_SHARED, fd, SLCR_BASE);
    if (slcr == MAP_FAILED) {
        puts("SLCR mmap failed");
        munmap(swdt, SWDT_LEN);
        close(fd);
        return -1;
    }
    volatile uint8_t *windows[] = {static_cast<volatile uint8_t *>(swdt),
                                   static_cast<volatile uint8_t *>(slcr)};
    kennelprep_program(reg_access_mapped(windows));
    munmap(slcr, SLCR_LEN);
    munmap(swdt, SWDT_LEN);
    close(fd);
    return 0;
}
