// Little-endian numbers, low byte first: the one place that knows the
// save's byte order.
#pragma once
#include <cstdint>

// The unsigned number in width bytes (1 to 4), and back.
inline uint32_t get_le(const unsigned char *p, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

inline void put_le(unsigned char *p, int width, uint32_t value)
{
    for (int i = 0; i < width; i++, value >>= 8) p[i] = static_cast<unsigned char>(value & 0xFF);
}

// A signed 16-bit word: the stat block's entries and the experience.
inline int16_t get_le16(const unsigned char *p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(get_le(p, 2)));
}

inline void put_le16(unsigned char *p, int16_t value)
{
    put_le(p, 2, static_cast<uint16_t>(value));
}
