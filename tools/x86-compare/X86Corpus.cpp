#include "X86Corpus.h"

#include <vector>

namespace X86Comparison {

void forEachGenerated(bool mode64, const std::function<void(const uint8_t*, size_t)>& visit) {
    // Prefix combinations: none, operand size, address size, the three mandatory-prefix
    // candidates, lock, a segment, and in 64-bit mode REX.W and REX.WRXB.
    std::vector<std::vector<uint8_t>> prefixSets = {{}, {0x66}, {0x67}, {0xF3}, {0xF2},
                                                    {0x66, 0xF3}, {0xF0}, {0x2E}};
    if (mode64) {
        prefixSets.push_back({0x48});
        prefixSets.push_back({0x4F});
        prefixSets.push_back({0x66, 0x48});
    }
    // After the ModR/M byte: a SIB byte with base 5 (a displacement follows with mod 0) and
    // filler, or plain filler.
    const uint8_t tails[2][10] = {{0x25, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99},
                                  {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};
    uint8_t buf[32];
    for (const auto& prefixes : prefixSets) {
        for (int twoByte = 0; twoByte < 2; ++twoByte) {
            for (int op = 0; op < 256; ++op) {
                for (int modrm = 0; modrm < 256; ++modrm) {
                    for (int t = 0; t < 2; ++t) {
                        if (t == 1 && (modrm & 7) != 4)
                            continue;
                        size_t n = 0;
                        for (uint8_t p : prefixes)
                            buf[n++] = p;
                        if (twoByte)
                            buf[n++] = 0x0F;
                        buf[n++] = static_cast<uint8_t>(op);
                        buf[n++] = static_cast<uint8_t>(modrm);
                        for (uint8_t b : tails[t == 1 ? 0 : 1])
                            buf[n++] = b;
                        visit(buf, n);
                    }
                }
            }
        }
    }
}

} // namespace X86Comparison
