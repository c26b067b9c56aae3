#include "X86Corpus.h"

#include <algorithm>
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

void forEachGeneratedVex(bool mode64, const std::function<void(const uint8_t*, size_t)>& visit) {
    (void)mode64; // the payload bytes start at C0 or above, so 32-bit mode reads them as VEX too
    // ModR/M byte and what follows it up to the immediate: SIB where r/m is 4.
    const std::vector<std::vector<uint8_t>> forms = {
        {0xC0}, {0xD1}, {0x00}, {0x04, 0x25, 1, 2, 3, 4}, {0x44, 0x20, 0x08}, {0x85, 1, 2, 3, 4},
        {0x05, 1, 2, 3, 4}};
    const uint8_t tail[4] = {0x10, 0x22, 0x33, 0x44};
    uint8_t buf[32];
    auto emit = [&](const uint8_t* head, size_t headSize, int op) {
        for (const auto& form : forms) {
            size_t n = 0;
            for (size_t i = 0; i < headSize; ++i)
                buf[n++] = head[i];
            buf[n++] = static_cast<uint8_t>(op);
            for (uint8_t b : form)
                buf[n++] = b;
            for (uint8_t b : tail)
                buf[n++] = b;
            visit(buf, n);
        }
    };
    for (int pp = 0; pp < 4; ++pp) {
        for (int l = 0; l < 3; ++l) {
            for (int w = 0; w < 2; ++w) {
                for (int op = 0; op < 256; ++op) {
                    if (l < 2) {
                        if (w == 0) {
                            // Two-byte VEX: R and vvvv inverted (no register), L, pp; map 0F, W 0.
                            uint8_t vex2[2] = {0xC5, static_cast<uint8_t>(0xF8 | l << 2 | pp)};
                            emit(vex2, 2, op);
                        }
                        for (int map = 1; map <= 3; ++map) {
                            uint8_t vex3[3] = {0xC4, static_cast<uint8_t>(0xE0 | map),
                                               static_cast<uint8_t>(w << 7 | 0x78 | l << 2 | pp)};
                            emit(vex3, 3, op);
                        }
                        if (pp == 0) {
                            for (int map = 8; map <= 10; ++map) {
                                uint8_t xop[3] = {0x8F, static_cast<uint8_t>(0xE0 | map),
                                                  static_cast<uint8_t>(w << 7 | 0x78 | l << 2)};
                                emit(xop, 3, op);
                            }
                        }
                    }
                    for (int map = 1; map <= 3; ++map) {
                        // EVEX: R X B R' inverted, map; W, vvvv inverted, the fixed 1, pp;
                        // L'L, V' inverted, no mask or mask k1 (gathers and scatters need one),
                        // and mask k1 with the broadcast bit (rounding in register forms).
                        for (int form = 0; form < 3; ++form) {
                            int mask = form ? 1 : 0, broadcast = form == 2 ? 0x10 : 0;
                            uint8_t evex[4] = {0x62, static_cast<uint8_t>(0xF0 | map),
                                               static_cast<uint8_t>(w << 7 | 0x7C | pp),
                                               static_cast<uint8_t>(l << 5 | broadcast | 0x08 |
                                                                    mask)};
                            emit(evex, 4, op);
                        }
                    }
                }
            }
        }
    }
}

void forEachVexField(bool mode64, const std::function<void(const uint8_t*, size_t)>& visit) {
    (void)mode64; // the payload bytes start at C0 or above, so 32-bit mode reads them as VEX too
    uint8_t buf[16];
    auto emit = [&](const uint8_t* head, size_t headSize) {
        for (int reg = 0; reg < 8; ++reg) {
            for (int memory = 0; memory < 2; ++memory) {
                size_t n = headSize;
                std::copy(head, head + headSize, buf);
                if (memory) {
                    buf[n++] = static_cast<uint8_t>(reg << 3 | 4);
                    buf[n++] = 0x20; // base rAX, index 4
                } else {
                    buf[n++] = static_cast<uint8_t>(0xC0 | reg << 3 | 1);
                }
                for (uint8_t b : {0x10, 0x22, 0x33, 0x44})
                    buf[n++] = b;
                visit(buf, n);
            }
        }
    };
    for (int map = 1; map <= 3; ++map) {
        for (int pp = 0; pp < 4; ++pp) {
            for (int op = 0; op < 256; ++op) {
                for (int w = 0; w < 2; ++w) {
                    for (int l = 0; l < 4; ++l) {
                        for (int bm = 0; bm < 4; ++bm) {
                            uint8_t evex[5] = {0x62, static_cast<uint8_t>(0xF0 | map),
                                               static_cast<uint8_t>(w << 7 | 0x7C | pp),
                                               static_cast<uint8_t>(l << 5 | (bm & 2) << 3 |
                                                                    0x08 | (bm & 1)),
                                               static_cast<uint8_t>(op)};
                            emit(evex, 5);
                        }
                        if (l > 1)
                            continue;
                        for (int vvvv : {0x78, 0x00}) {
                            uint8_t vex[4] = {0xC4, static_cast<uint8_t>(0xE0 | map),
                                              static_cast<uint8_t>(w << 7 | vvvv | l << 2 | pp),
                                              static_cast<uint8_t>(op)};
                            emit(vex, 4);
                        }
                        if (pp == 0) {
                            uint8_t xop[4] = {0x8F, static_cast<uint8_t>(0xE7 + map),
                                              static_cast<uint8_t>(w << 7 | 0x78 | l << 2),
                                              static_cast<uint8_t>(op)};
                            emit(xop, 4);
                        }
                    }
                }
            }
        }
    }
}

} // namespace X86Comparison
