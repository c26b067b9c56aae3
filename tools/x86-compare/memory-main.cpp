// Runs the memory-access and byte-position comparison with the reference decoder over the
// executable sections of the given files (and with --generated or --generated-vex over the
// generated opcode corpora) and prints the agreement figures and the first differences.

#include <cstdio>
#include <cstring>
#include <string>

#include "MemoryComparison.h"
#include "X86Comparison.h"

using namespace X86Comparison;

namespace {

// Each input, whether a code section or one mode of a generated corpus, fills its own MemoryStats,
// is printed by report and then counts as failed if failureCount is not zero. Sections go through
// sweepMemory, while generated cases reach compareMemory one at a time. Arguments are taken in
// order, so --32, --all and --show reach only what follows them. A failure anywhere makes the exit
// status 1.
void report(const std::string& what, const MemoryStats& s) {
    printf("%s: %zu instructions, %zu memory operands, %zu agree, %zu deliberate, %zu differ; "
           "positions %zu of %zu agree\n",
           what.c_str(), s.instructions, s.accesses, s.agreed, s.deliberate, s.failureCount,
           s.positionsAgreed, s.positionsCompared);
    // These are plain counts without a percentage, so an input with no such instructions prints
    // zeros and needs no special case.
    printf("    VEX, XOP, EVEX: %zu instructions, %zu memory operands, %zu agree; "
           "compressed displacements %zu of %zu agree\n",
           s.vexInstructions, s.vexAccesses, s.vexAgreed, s.compressedAgreed, s.compressed);
    for (const auto& r : s.deliberateByReason)
        printf("    deliberate %-70s %zu\n", r.first.c_str(), r.second);
    for (const auto& r : s.failuresByKind)
        printf("    differ on %-40s %zu\n", r.first.c_str(), r.second);
    for (const auto& f : s.failures)
        printf("    %s\n", f.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s [--show MNEMONIC] [--all] [--generated] [--generated-vex] [--32] FILE...\n", argv[0]);
        // Status 2 tells wrong usage from 1, which means that differences were found.
        return 2;
    }
    bool force32 = false;
    std::string show;
    bool all = false;
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--32")) {
            force32 = true;
            continue;
        }
        if (!strcmp(argv[i], "--all")) {
            all = true;
            continue;
        }
        if (!strcmp(argv[i], "--show") && i + 1 < argc) {
            show = argv[++i];
            continue;
        }
        // strcmp matches whole words, so --generated does not also catch --generated-vex; the flag
        // below then picks the generator.
        if (!strcmp(argv[i], "--generated") || !strcmp(argv[i], "--generated-vex")) {
            bool vex = !strcmp(argv[i], "--generated-vex");
            for (bool mode64 : {false, true}) {
                MemoryStats s;
                s.showMnemonic = show;
                s.showAll = all;
                // Both generators take the same callback type, so one lambda serves either. It
                // holds s by reference and is therefore made anew for each mode, after that mode's
                // s.
                auto visit = [&](const uint8_t* b, size_t n) { compareMemory(b, n, mode64, s); };
                if (vex)
                    forEachGeneratedVex(mode64, visit);
                else
                    forEachGenerated(mode64, visit);
                // The first operand is made a std::string because two character pointers cannot be
                // added, and the brackets are needed because + binds tighter than the conditional.
                report(std::string(vex ? "generated VEX corpus" : "generated corpus") +
                           (mode64 ? ", 64-bit" : ", 32-bit"),
                       s);
                // Adds one per mode however many cases differ, so a corpus that fails in both
                // modes adds 2.
                failures += s.failureCount != 0;
            }
            continue;
        }
        // The lambda's true means agreement, the reverse of the failure count kept here;
        // compareSections stands between the two and its result is what gets added.
        failures += compareSections(argv[i], force32, [&](const CodeSection& cs, bool mode64,
                                                          const std::string& label) {
            MemoryStats s;
            s.showMnemonic = show;
            s.showAll = all;
            sweepMemory(cs.bytes.data(), cs.bytes.size(), mode64, s);
            report(label, s);
            return s.failureCount == 0;
        });
    }
    // Any non-zero sum becomes 1, since a larger number could lose its upper bits in the exit
    // status.
    return failures ? 1 : 0;
}
