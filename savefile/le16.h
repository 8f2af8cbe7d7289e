// Little-endian 16-bit words, low byte first: the one place that knows the
// save's byte order.
#pragma once
#include <cstdint>

inline int16_t get_le16(const unsigned char *p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void put_le16(unsigned char *p, int16_t value)
{
    uint16_t v = static_cast<uint16_t>(value);
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}
