/*
 * Decodes the same bytes with the reference decoder and with NS_x86::ia32_decode, and tallies
 * where validity or length differ. decodeBoth puts both results into an Outcome, and Stats::add
 * sorts that into agreement, deliberate difference, known fault or failure. sweep advances by the
 * reference's lengths alone, whereas compareSweeps lets each side advance by its own and looks at
 * which starts ours misses. The ELF reader at the end supplies code sections to compareSections,
 * which hands them to a caller's callback. The VEX helpers build the text keys by which encoding
 * forms are grouped.
 */
#include "X86Comparison.h"

#include <Zydis/Zydis.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "ReferenceDecoder.h"
#include "arch-x86.h"

namespace X86Comparison {

const ZydisDecoder& referenceDecoder(bool mode64) {
    static ZydisDecoder decoders[2];
    // Initialising a function-local static runs the lambda exactly once, even with concurrent
    // first calls, so both decoders are set up before either is handed out.
    static bool ready = [] {
        ZydisDecoderInit(&decoders[0], ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
        ZydisDecoderInit(&decoders[1], ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        return true;
    }();
    (void)ready;
    return decoders[mode64 ? 1 : 0];
}

Outcome decodeBoth(const uint8_t* bytes, size_t size, bool mode64) {
    Outcome o;
    // The cap also keeps the copy into window below within bounds, as window has this same size.
    size_t n = std::min<size_t>(size, NS_x86::maxInstructionLength);
    ZydisDecodedInstruction insn;
    ZydisDecoderContext context;
    if (ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&referenceDecoder(mode64), &context, bytes, n, &insn))) {
        o.refValid = true;
        o.refLength = insn.length;
        o.refLegacy = insn.encoding == ZYDIS_INSTRUCTION_ENCODING_LEGACY ||
                      insn.encoding == ZYDIS_INSTRUCTION_ENCODING_3DNOW;
        o.refMnemonic = ZydisMnemonicGetString(insn.mnemonic);
        o.refThreeByteMap = insn.opcode_map == ZYDIS_OPCODE_MAP_0F38 ||
                            insn.opcode_map == ZYDIS_OPCODE_MAP_0F3A;
        o.refXop = insn.encoding == ZYDIS_INSTRUCTION_ENCODING_XOP;
        o.refEvex = insn.encoding == ZYDIS_INSTRUCTION_ENCODING_EVEX;
        o.refCoprocessor = insn.meta.isa_ext == ZYDIS_ISA_EXT_KNC ||
                           insn.meta.isa_ext == ZYDIS_ISA_EXT_KNCE ||
                           insn.meta.isa_ext == ZYDIS_ISA_EXT_KNCV;
    }
    // The decoder may look at up to 15 bytes; pad short input so that it never reads beyond.
    uint8_t window[NS_x86::maxInstructionLength] = {};
    std::memcpy(window, bytes, n);
    NS_x86::ia32_memacc mac[3];
    NS_x86::ia32_condition cond;
    NS_x86::ia32_instruction insn2(mac, &cond);
    NS_x86::ia32_decode(NS_x86::CAP_MEMACCESS | NS_x86::CAP_CONDITION, window, insn2, mode64);
    // The length is stored even when the decode turns out illegal, so callers have to test
    // ourLegal before they step by it. With n = 2 and a decoded length of 5, ourLegal becomes
    // false and ourLength stays 5.
    o.ourLength = insn2.size;
    // Bytes beyond the given ones were padding: an instruction that needs them is cut off.
    o.ourLegal = insn2.entry && !(insn2.legacyType & NS_x86::ILLEGAL) && o.ourLength <= n;
    return o;
}

int compareSections(const std::string& path, bool force32,
                    const std::function<bool(const CodeSection&, bool mode64, const std::string& label)>& compare) {
    auto sections = executableSections(path);
    // A path that is unreadable, no ELF file or without code counts as one failure, so a mistyped
    // path cannot pass as a clean run.
    if (sections.empty()) {
        fprintf(stderr, "%s: no executable sections\n", path.c_str());
        return 1;
    }
    int failures = 0;
    for (const auto& cs : sections) {
        // force32 only lowers the mode: a section of a 32-bit file stays in 32-bit mode either
        // way.
        bool mode64 = cs.mode64 && !force32;
        failures += !compare(cs, mode64, path + " " + cs.name + (mode64 ? " (64-bit)" : " (32-bit)"));
    }
    return failures;
}

std::string hexBytes(const uint8_t* bytes, size_t size) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < size; ++i) {
        snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
        s += buf;
    }
    return s;
}

// Takes the fields straight from the bytes without checking that the form exists. C5 F9 6F plus
// one more byte gives pp = F9 & 3 = 1, hence "vex2 map1 66 6F". A two-byte VEX prefix has no map
// field, so its map is fixed at 1.
std::string vexForm(const uint8_t* bytes, size_t size) {
    if (size < 4)
        return "";
    const char* kind;
    unsigned map, pp, op;
    if (bytes[0] == 0xC5) {
        kind = "vex2", map = 1, pp = bytes[1] & 3, op = bytes[2];
    } else if (bytes[0] == 0xC4 || bytes[0] == 0x8F) {
        kind = bytes[0] == 0xC4 ? "vex3" : "xop";
        map = bytes[1] & 0x1F, pp = bytes[2] & 3, op = bytes[3];
    } else if (bytes[0] == 0x62 && size >= 5) {
        kind = "evex", map = bytes[1] & 7, pp = bytes[2] & 3, op = bytes[4];
    } else {
        return "";
    }
    // Indexed by the pp field, whose encoding order is none, 66, F3, F2; sorting this table by
    // value would mislabel forms.
    static const char* const pps[] = {"--", "66", "F3", "F2"};
    char text[40];
    snprintf(text, sizeof text, "%s map%u %s %02X", kind, map, pps[pp], op);
    return text;
}

// The fields beside the form that make a VEX, EVEX or XOP byte string no instruction when
// the form lacks them: vector length, W, and EVEX's b.
std::string vexFields(const uint8_t* bytes, size_t size) {
    unsigned l = 0, w = 0;
    // -1 means the prefix has no b bit, and selects the shorter format below.
    int b = -1;
    if (bytes[0] == 0xC5 && size > 1) {
        l = bytes[1] >> 2 & 1;
    } else if ((bytes[0] == 0xC4 || bytes[0] == 0x8F) && size > 2) {
        l = bytes[2] >> 2 & 1, w = bytes[2] >> 7;
    } else if (bytes[0] == 0x62 && size > 3) {
        // For 62 F1 7C 48 the last byte gives L = 48 >> 5 & 3 = 2 and b = 0, and 7C gives W = 0,
        // so the text is " L2 W0 b0".
        l = bytes[3] >> 5 & 3, w = bytes[2] >> 7, b = bytes[3] >> 4 & 1;
    } else {
        return "";
    }
    char text[24];
    // When the short format is chosen, b is still passed, and snprintf ignores the surplus
    // argument.
    snprintf(text, sizeof text, b < 0 ? " L%u W%u" : " L%u W%u b%d", l, w, b);
    return text;
}

std::map<std::string, std::string> formsOnlyWeDecode(bool mode64) {
    std::map<std::string, std::string> ours;
    std::set<std::string> theirs;
    forEachGeneratedVex(mode64, [&](const uint8_t* b, size_t n) {
        Outcome o = decodeBoth(b, n, mode64);
        std::string form = vexForm(b, n);
        if (o.refValid)
            theirs.insert(form);
        else if (o.ourLegal && !ours.count(form))
            ours[form] = hexBytes(b, o.ourLength);
    });
    // Erasing waits until the whole corpus has run, because the reference may accept a form only
    // in a byte string that comes after one we alone decoded.
    for (const std::string& f : theirs)
        ours.erase(f);
    return ours;
}

void Stats::fail(const uint8_t* bytes, size_t size, bool mode64, const Outcome& o) {
    ++failureCount;
    const std::string key = o.refValid ? o.refMnemonic : "(refused by the reference)";
    // A reference into the map, so the increment updates the stored tally and the limit below sees
    // the new count.
    size_t& seen = failuresByMnemonic[key];
    ++seen;
    // Only the listing is limited; the counters above go on. Without showMnemonic two examples per
    // key are kept, so that one frequent mnemonic cannot fill all 40 places.
    if (failures.size() < 40 && (showMnemonic.empty() ? seen <= 2 : showMnemonic == key)) {
        char line[160];
        // The 44-character column holds the longest instruction: 15 bytes as two digits each plus
        // 14 spaces. For refused bytes there is no reference length, so eight bytes at most are
        // shown.
        snprintf(line, sizeof line, "%s-bit  %-44s  reference %s length %u, ours %s length %u",
                 mode64 ? "64" : "32",
                 hexBytes(bytes, std::min<size_t>(size, o.refLength ? o.refLength : 8)).c_str(),
                 o.refValid ? o.refMnemonic.c_str() : "refuses,", o.refLength,
                 o.ourLegal ? "legal" : "illegal", o.ourLength);
        failures.push_back(line);
    }
}

void Stats::add(const uint8_t* bytes, size_t size, bool mode64, const Outcome& o) {
    // Counted before the deliberate list is consulted, so a deliberate difference in these
    // encodings still lowers vexAgreed against vexCompared.
    if (o.refValid && !o.refLegacy) {
        ++vexCompared;
        vexAgreed += o.ourLegal && o.ourLength == o.refLength;
    }
    if (!o.refValid) {
        if (o.ourLegal) {
            ++ourExtraLegal;
            // Both must refuse the same bytes but for the deliberate cases (deliberateExtra):
            // in the one-byte map none, in the 0F maps and the VEX, EVEX and XOP forms a
            // commented few (in 32-bit mode the VEX and EVEX escapes with a ModR/M byte below
            // C0 are les, lds and bound, and XOP's is pop).
            size_t p = prefixLength(bytes, size, mode64);
            // If the bytes are prefixes to the end, p equals size and lead becomes 0, which
            // matches no escape below, so the case goes to fail.
            uint8_t lead = p < size ? bytes[p] : 0;
            const char* why = lead == 0x0F || lead == 0xC4 || lead == 0xC5 || lead == 0x62 ||
                                      lead == 0x8F
                                  ? deliberateExtra(bytes, size, mode64)
                                  : nullptr;
            // sizeof counts the terminating null, hence the - 1. The prefix is compared without it
            // and then skipped, leaving the bare reason as the key.
            if (why && std::strncmp(why, unmendedPrefix, sizeof unmendedPrefix - 1) == 0)
                ++unmendedByReason[std::string("only ours: ") + (why + sizeof unmendedPrefix - 1)];
            else if (why)
                ++deliberateByReason[std::string("only ours: ") + why];
            else
                fail(bytes, size, mode64, o);
            if (showExtra && p < size) {
                // Grouped by the first two bytes after the prefixes (a VEX, EVEX or XOP
                // instruction by its form). Key: prefixes, opcode bytes, and whether the ModR/M
                // byte after a one- or two-byte opcode names a register.
                std::string form = vexForm(bytes + p, size - p);
                // op is the distance from lead to the byte after the opcode: 2 for 0F xx, 3 for C5
                // (prefix, payload, opcode), 4 for C4 and 8F, 5 for 62.
                size_t op = lead == 0x0F ? 2 : 1;
                if (!form.empty())
                    op = lead == 0xC5 ? 3 : lead == 0x62 ? 5 : 4;
                std::string key = form.empty() ? hexBytes(bytes, std::min<size_t>(size, p + op))
                                               : form + vexFields(bytes + p, size - p);
                // A ModR/M byte of C0 or above has mod = 3, which names a register instead of
                // memory.
                if (p + op < size)
                    key += bytes[p + op] >= 0xC0 ? " reg" : " mem";
                if (++extraByOpcode[key] == 1)
                    extraExample[key] = hexBytes(bytes, o.ourLength);
            }
        }
        return;
    }
    ++compared;
    if (o.ourLegal && o.ourLength == o.refLength) {
        ++agreed;
        return;
    }
    // Asked only after agreement has been ruled out, so the deliberate counts hold real
    // differences and not every instruction that matches a listed case.
    if (const char* why = deliberateDifference(bytes, size, mode64, o)) {
        ++deliberate;
        ++deliberateByReason[why];
        return;
    }
    fail(bytes, size, mode64, o);
}

void sweep(const uint8_t* code, size_t size, bool mode64, Stats& stats) {
    size_t at = 0;
    while (at < size) {
        Outcome o = decodeBoth(code + at, size - at, mode64);
        stats.add(code + at, size - at, mode64, o);
        // Both sides start afresh at the reference's next offset, so a wrong length of ours costs
        // one difference and does not spread to later instructions.
        at += o.refValid ? o.refLength : 1;
    }
}

// Say both stand at 0, where the reference takes 3 bytes and we take 5. The reference's start at 3
// is then missed, because our sweep goes from 0 to 5. If its next instruction is 2 bytes long,
// both meet at 5 and are in step again.
SweepStarts compareSweeps(const uint8_t* code, size_t size, bool mode64) {
    SweepStarts result;
    size_t ours = 0, ref = 0;
    bool explained = false; // why the sweeps parted last
    while (ref < size) {
        Outcome o = decodeBoth(code + ref, size - ref, mode64);
        ++result.referenceStarts;
        // Our sweep runs on until it reaches or passes the reference's start.
        while (ours < ref) {
            Outcome mine = decodeBoth(code + ours, size - ours, mode64);
            ours += mine.ourLegal ? mine.ourLength : 1;
        }
        size_t refStep = o.refValid ? o.refLength : 1;
        if (ours != ref) {
            ++result.missed;
            if (result.firstMissed.size() < 10)
                result.firstMissed.push_back(ref);
            // The verdict from the point of parting holds for each miss until the sweeps meet
            // again, since those misses all follow from that one difference.
            if (!explained) {
                ++result.missedUnexplained;
                if (result.firstUnexplained.size() < 10)
                    result.firstUnexplained.push_back(ref);
            }
        } else if ((o.ourLegal ? o.ourLength : 1) != refStep) {
            // Reached only in step and with unequal steps. If the reference refused the bytes, its
            // step is 1, so ours must have decoded something longer.
            explained = !o.refValid || deliberateDifference(code + ref, size - ref, mode64, o);
        }
        ref += refStep;
    }
    return result;
}

namespace {

// One body serves both ELF classes, whose headers have the same field names but different sizes
// and layouts.
template <class Ehdr, class Shdr>
void collectSections(const std::vector<char>& file, bool mode64, std::vector<CodeSection>& out) {
    if (file.size() < sizeof(Ehdr))
        return;
    Ehdr eh;
    // Copied out because the char buffer does not guarantee the alignment the header type needs.
    std::memcpy(&eh, file.data(), sizeof eh);
    // Dividing the remaining bytes by the entry size avoids a product that could overflow. With
    // 128 bytes left and 64-byte entries, at most two headers are accepted.
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shoff == 0 || eh.e_shoff > file.size() ||
        (file.size() - eh.e_shoff) / sizeof(Shdr) < eh.e_shnum)
        return;
    std::vector<Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, sizeof(Shdr) * eh.e_shnum);
    // Without a valid name table the sections are still collected, with empty names.
    const Shdr* names = eh.e_shstrndx < sections.size() ? &sections[eh.e_shstrndx] : nullptr;
    for (const Shdr& sh : sections) {
        if (sh.sh_type != SHT_PROGBITS || !(sh.sh_flags & SHF_EXECINSTR))
            continue;
        // The offset is tested first so that the subtraction cannot wrap below zero.
        if (sh.sh_offset > file.size() || file.size() - sh.sh_offset < sh.sh_size)
            continue;
        CodeSection cs;
        cs.mode64 = mode64;
        if (names && names->sh_offset + sh.sh_name < file.size()) {
            const char* s = file.data() + names->sh_offset + sh.sh_name;
            cs.name.assign(s, strnlen(s, file.size() - names->sh_offset - sh.sh_name));
        }
        // The bytes are copied, so a CodeSection stays valid after the file buffer is gone.
        cs.bytes.assign(file.begin() + sh.sh_offset, file.begin() + sh.sh_offset + sh.sh_size);
        out.push_back(std::move(cs));
    }
}

} // namespace

std::vector<CodeSection> executableSections(const std::string& path) {
    std::vector<CodeSection> out;
    struct stat st;
    // Anything but a regular file is turned away before it is opened, so a directory or a pipe
    // yields an empty list.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return out;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return out;
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return out;
    // The size test comes first: it covers both the magic comparison and the read of the class
    // byte below.
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        return out;
    if (file[EI_CLASS] == ELFCLASS64)
        collectSections<Elf64_Ehdr, Elf64_Shdr>(file, true, out);
    else if (file[EI_CLASS] == ELFCLASS32)
        collectSections<Elf32_Ehdr, Elf32_Shdr>(file, false, out);
    return out;
}

} // namespace X86Comparison
