// The switch corpus: one C file of switch functions and a driver (fixtures/switch-corpus.c),
// built by gcc and clang at -O0, -O2 and -Os, x86-64 with and without PIE and i686 with and
// without -fPIC, each with its assembly listing kept beside the program and its .L labels kept in
// the symbol table (-Wa,-L).
//
// Two references tell where a function's jump tables lead, independently of the analysis:
// - the static one reads the compiler's own listing: every table of .long/.quad entries naming
//   .L labels in a read-only data section, resolved to addresses through the kept labels;
// - the CPU one runs the driver under ptrace for each index from min - 2 to max + 2 with a
//   breakpoint on every indirect jump of the function, single-steps each jump it reaches and
//   records where it lands.
// Addresses are those of the file (a position-independent program's load base taken off).
#ifndef TRAVEX_TESTS_VARNEL_SWITCHCORPUS_H
#define TRAVEX_TESTS_VARNEL_SWITCHCORPUS_H

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace Travex {
namespace Testing {

typedef std::uint64_t CorpusAddress;
typedef std::set<CorpusAddress> TargetSet;

/** A switch function of the corpus and the case values its driver is run over. */
struct CorpusFunction {
    const char *name;
    long min;
    long max;
};
const std::vector<CorpusFunction> &corpusFunctions();

/** One build of the corpus: "gcc-O2-pie" and so on. */
struct CorpusBuild {
    std::string name;
    std::string compiler;  // gcc or clang
    std::string opt;       // -O0, -O2, -Os
    bool is32;
    bool pic;              // position-independent (PIE on x86-64, -fPIC -pie on i686)
};
const std::vector<CorpusBuild> &corpusBuilds();
inline void PrintTo(const CorpusBuild &b, std::ostream *o) { *o << b.name; }

/** The program and listing of a build in dir. */
std::string corpusProgram(const std::string &dir, const CorpusBuild &b);
std::string corpusListing(const std::string &dir, const CorpusBuild &b);

/** What the symbol table of a program says. */
struct ProgramSymbols {
    /** Function symbols with a size, by name: [start, end). */
    std::map<std::string, std::pair<CorpusAddress, CorpusAddress>> functions;
    /** The .L labels of the object built from the source file, by name. */
    std::map<std::string, CorpusAddress> labels;
    bool is32 = false;
    bool positionIndependent = false;
};
/** The symbols of path; labels come from the local symbols that follow the STT_FILE symbol
 *  named sourceFile (so labels of several objects do not mix). */
bool readProgramSymbols(const std::string &path, const std::string &sourceFile, ProgramSymbols &out,
                        std::string &error);
/** The address ranges of a function: its own symbol and the split-off parts named name.*
 *  (such as name.cold). */
std::vector<std::pair<CorpusAddress, CorpusAddress>> functionRanges(const ProgramSymbols &s, const std::string &name);

/** A table of the listing: the function it follows, its label and the labels it names. */
struct ListedTable {
    std::string function;
    std::string label;
    std::vector<std::string> entries;
};
/** The jump tables of an assembly listing, in their order. */
std::vector<ListedTable> listedTables(const std::string &listing);
/** The static reference: for each function, the target set of each of its tables, sorted.
 *  False (with error) when a label does not resolve. */
bool staticTargets(const std::string &listing, const ProgramSymbols &syms,
                   std::map<std::string, std::vector<TargetSet>> &out, std::string &error);

/** A build's program, its symbols and its listing's tables (the static reference). */
struct CorpusProgram {
    /** False with error when the program or its listing cannot be read. */
    bool load(const std::string &dir, const CorpusBuild &b, std::string &error);
    std::string path;
    ProgramSymbols syms;
    std::map<std::string, std::vector<TargetSet>> listed;
};
/** Whether the build was made (its compiler may be missing). */
bool corpusBuilt(const std::string &dir, const CorpusBuild &b);
/** A build's name as a test name ("gcc_O2_pie"). */
std::string corpusTestName(const CorpusBuild &b);
/** "{ 1130 1140 }", in hexadecimal. */
std::string formatTargets(const TargetSet &s);

/** The indirect jumps (jmp *...) that GNU objdump finds in [lo, hi) of path. */
std::vector<CorpusAddress> indirectJumps(const std::string &path, CorpusAddress lo, CorpusAddress hi);
/** The indirect jumps of a function of the corpus, over all its ranges, ascending. */
std::vector<CorpusAddress> functionJumps(const std::string &path, const ProgramSymbols &syms, const std::string &name);

/** The CPU reference: runs "path name i..." for i from f.min - 2 to f.max + 2 with a breakpoint
 *  on each of jumps; out[jump] holds every address the jump went to (a jump not reached has no
 *  entry). False (with error) when the program cannot be run or traced. */
bool cpuTargets(const std::string &path, const CorpusFunction &f, const std::vector<CorpusAddress> &jumps,
                std::map<CorpusAddress, TargetSet> &out, std::string &error);

} // namespace Testing
} // namespace Travex

#endif
