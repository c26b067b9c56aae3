#ifndef TRAVEX_TOOLS_X86_COMPARISON_H
#define TRAVEX_TOOLS_X86_COMPARISON_H

// Compares the decoder's length and legality with an independent x86 decoder used as a
// reference (test and developer use only; never linked into a library).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "X86Corpus.h"

namespace X86Comparison {

// One decode by both sides.
struct Outcome {
    bool refValid = false;
    bool refLegacy = false;    // the reference decoded a legacy-encoded (or 3DNow!) instruction
    unsigned refLength = 0;
    std::string refMnemonic;
    bool refThreeByteMap = false; // the opcode lies in the 0F 38 or 0F 3A map
    bool refXop = false;          // an XOP-encoded instruction
    bool refEvex = false;         // an EVEX-encoded instruction
    bool refCoprocessor = false;  // of the first many-core coprocessor's own VEX instructions
    bool ourLegal = false;
    unsigned ourLength = 0;
};

Outcome decodeBoth(const uint8_t* bytes, size_t size, bool mode64);

// The number of legacy prefix bytes (and REX bytes in 64-bit mode) at the start of the bytes.
size_t prefixLength(const uint8_t* bytes, size_t size, bool mode64);

// Why the two sides may differ on these bytes, or nullptr when they must agree.
const char* deliberateDifference(const uint8_t* bytes, size_t size, bool mode64,
                                 const Outcome& o);

// Why we may decode bytes of the 0F maps, or VEX, EVEX or XOP bytes, that the reference
// refuses, or nullptr when that is a fault.
const char* deliberateExtra(const uint8_t* bytes, size_t size, bool mode64);

// The start of a reason that names a known fault not yet mended rather than a deliberate
// difference.
constexpr const char unmendedPrefix[] = "not yet mended: ";

struct Stats {
    size_t compared = 0;          // instructions the reference decodes
    size_t agreed = 0;
    size_t deliberate = 0;        // differences on the deliberate list
    size_t ourExtraLegal = 0;     // bytes the reference rejects and we decode (a failure in
                                  // the one-byte map, and in the 0F maps unless deliberate)
    size_t vexCompared = 0;       // of them VEX, EVEX and XOP instructions
    size_t vexAgreed = 0;
    std::map<std::string, size_t> deliberateByReason;
    std::map<std::string, size_t> unmendedByReason; // known faults, tallied apart
    std::vector<std::string> failures; // first failures, as text
    size_t failureCount = 0;
    std::map<std::string, size_t> failuresByMnemonic;
    bool showExtra = false;
    std::map<std::string, size_t> extraByOpcode; // bytes we decode and the reference rejects
    std::map<std::string, std::string> extraExample; // the first such byte string of each key
    std::string showMnemonic; // when set, the failures listed are those of this mnemonic

    void add(const uint8_t* bytes, size_t size, bool mode64, const Outcome& o);
    void fail(const uint8_t* bytes, size_t size, bool mode64, const Outcome& o);
};

// Linear sweep over a code buffer: at each position the reference's length decides where
// the next instruction starts (one byte on after bytes it rejects).
void sweep(const uint8_t* code, size_t size, bool mode64, Stats& stats);

// Linear sweeps by each side's own lengths (one byte on after bytes a side rejects): the
// number of instruction starts of the reference's sweep that ours does not reach, and the
// first few of their offsets. A miss is explained when the sweeps parted at bytes the
// reference rejects and we decode, or at a deliberate difference.
struct SweepStarts {
    size_t referenceStarts = 0;
    size_t missed = 0;
    size_t missedUnexplained = 0;
    std::vector<size_t> firstMissed;
    std::vector<size_t> firstUnexplained;
};
SweepStarts compareSweeps(const uint8_t* code, size_t size, bool mode64);


struct CodeSection {
    std::string name;
    bool mode64 = true;
    std::vector<uint8_t> bytes;
};

// The executable sections of an ELF file (32-bit files in 32-bit mode); empty when the file
// is no ELF file or cannot be read.
std::vector<CodeSection> executableSections(const std::string& path);

/** Runs @p compare over every executable section of the file at @p path, in the section's own
 *  mode or in 32-bit mode when @p force32, with a label that names file, section and mode.
 *  @p compare answers whether the section agreed. Returns the number of sections that did not,
 *  a file without executable sections counting as one. */
int compareSections(const std::string& path, bool force32,
                    const std::function<bool(const CodeSection&, bool mode64, const std::string& label)>& compare);

std::string hexBytes(const uint8_t* bytes, size_t size);

// The encoding form of a VEX, EVEX or XOP instruction whose prefix is at offset 0: prefix
// kind, opcode map, pp and opcode, as a text ("evex map2 F3 4E"); "" for other bytes.
std::string vexForm(const uint8_t* bytes, size_t size);
// The vector length, W and (EVEX) b of such a byte string, as " L1 W0 b0".
std::string vexFields(const uint8_t* bytes, size_t size);

// Forms of the generated VEX, EVEX and XOP corpus that we decode (some of their byte strings)
// and the reference rejects whole: the table routes a prefix kind or pp to a row that the
// instruction lacks. Each form with the first of its byte strings we decode.
std::map<std::string, std::string> formsOnlyWeDecode(bool mode64);

} // namespace X86Comparison

#endif
