// sensorprime: reset the XADC and start its continuous sequence over the
// on-chip sensors, VP/VN and two auxiliary inputs, averaged and calibrated,
// with the over-temperature alarm armed.
// Exit status: 0 set up; 255 an argument given (the usage line), /dev/mem
// cannot be opened or mapped, before any register is written.
#include "sensorprime/sensorprime.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

constexpr off_t XADC_BASE = 0x43C10000;
constexpr size_t XADC_LEN = 0xFFFF;

// The AXI interface shows XADC register N at 0x200 + 4 * N.
constexpr uint32_t drp(uint32_t reg)
{
    return 0x200 + 4 * reg;
}

constexpr uint32_t SOFT_RESET = 0x000;
constexpr uint32_t CONFIG0 = drp(0x40);
constexpr uint32_t CONFIG1 = drp(0x41);
constexpr uint32_t CONFIG2 = drp(0x42);
constexpr uint32_t SEQ_CHSEL0 = drp(0x48);
constexpr uint32_t SEQ_CHSEL1 = drp(0x49);
constexpr uint32_t SEQ_AVG0 = drp(0x4A);
constexpr uint32_t SEQ_INMODE0 = drp(0x4C);
constexpr uint32_t SEQ_INMODE1 = drp(0x4D);
constexpr uint32_t OT_UPPER = drp(0x53);
constexpr uint32_t OT_LOWER = drp(0x57);

constexpr RegWrite setup[] = {
    {0, SOFT_RESET, 0x0000000A, 1},
    {0, CONFIG0, 0x1800, 0},     // average 16 samples, external multiplexer
    {0, CONFIG2, 0x0400, 0},     // ADC clock divider 4
    {0, SEQ_CHSEL1, 0x0202, 0},  // auxiliary inputs 1 and 9
    {0, SEQ_INMODE0, 0x0000, 0}, // all unipolar
    {0, SEQ_INMODE1, 0x0000, 0},
    {0, SEQ_CHSEL0, 0x0F01, 0}, // calibration, temperature, VCCINT, VCCAUX, VP/VN
    {0, SEQ_AVG0, 0x0F01, 0},
    {0, OT_UPPER, 0xCA33, 0}, // about 125 C; low bits 0011 enable the user limit
    {0, OT_LOWER, 0xB873, 0}, // about 90 C
    // The sequence mode goes last, so the sequencer starts on a complete
    // set-up: continuous mode, calibration on, only the over-temperature alarm.
    {0, CONFIG1, 0x2F2E, 0},
};

void sensorprime_program(const RegAccess &acc)
{
    reg_write_all(setup, acc);
}

int sensorprime(const char *mem_path)
{
    int fd = open(mem_path, O_RDWR);
    if (fd < 0) {
        perror("open /dev/mem");
        return -1;
    }
    void *xadc = mmap(nullptr, XADC_LEN, PROT_READ | PROT_WRITE, MAP_SHARED, fd, XADC_BASE);
    if (xadc == MAP_FAILED) {
        perror("mmap /dev/mem");
        close(fd);
        return -1;
    }
    puts("Initializing XADC");
    fflush(stdout);
    volatile uint8_t *windows[] = {static_cast<volatile uint8_t *>(xadc)};
    sensorprime_program(reg_access_mapped(windows));
    munmap(xadc, XADC_LEN);
    close(fd);
    return 0;
}
