#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr const char *GPS_PORT = "/dev/ttyPS1";

// The NMEA 0183 checksum: the exclusive-or of the characters between '$' and '*'.
uint8_t nmea_checksum(std::string_view body);
// "$<body>*XX\r\n" into buf, zero-terminated; its length, or 0 when it does not fit.
size_t pmtk_sentence(char *buf, size_t size, std::string_view body);
// The whole tool on the given port; returns main's result.
int fixdoze(int argc, char **argv, const char *port_path);
