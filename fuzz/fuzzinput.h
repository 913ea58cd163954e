// SPDX-License-Identifier: MIT
// The fuzzers' reader of their input bytes: one byte at a time, zeros once the input is spent.
#ifndef TARN_FUZZINPUT_H
#define TARN_FUZZINPUT_H

#include <cstddef>
#include <cstdint>

class FuzzInput
{
public:
    FuzzInput(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    { }
    bool done() const { return m_pos >= m_size; }
    unsigned byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    unsigned below(unsigned n) { return byte() % n; }
    // Four bytes, the first the most significant.
    std::uint32_t word()
    {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | byte();
        return w;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

#endif
