// Function-entry probabilities for the gaps between parsed functions.
//
// A candidate address is scored by matching short instruction patterns (idioms) against the
// instructions that start at it (forward idioms) and those that end right before it (prefix
// idioms). Every matched idiom adds its weight to the model's bias, and the logistic function
// turns the sum into a probability; an address whose probability reaches the model's threshold
// is a function entry point. Two models are compiled in: "64-bit" for x86-64 code and "32-bit"
// for 32-bit x86 code.
#ifndef TRAVEX_VARNEL_PROBABILISTICPARSER_H
#define TRAVEX_VARNEL_PROBABILISTICPARSER_H

#include "CFG.h"
#include "MachRegister.h"
#include "Parser.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace hd {

typedef Travex::Address Address;

// Operand codes beside the register codes.
const std::uint16_t NOARG = 0xFFFF;         // no such operand
const std::uint16_t IMMARG = 0xFFFE;        // an operand that names no register
const std::uint16_t MEMARG = 0xFFFD;        // an operand that reads or writes memory
const std::uint16_t MULTIREG = 0xFFFC;      // an operand that names two or more registers
const std::uint16_t CALLEESAVED = 0xFFFB;   // text forms only: decoding never gives them
const std::uint16_t ARGUREG = 0xFFFA;
const std::uint16_t OTHERREG = 0xFFF9;
/** The entry id of a term that matches any instruction. */
const std::uint16_t WILDCARD_ENTRY_ID = 0xAAAA;

/** The code of a register in idiom terms and decoded instructions: (family << 8) | number for
 *  x86 and x86-64 registers, 16 for x86-64's rip (the low 16 bits of the identity would give
 *  rbp, ebp and bpl one code, and rip the code of rax). */
std::uint16_t registerCode(Travex::MachRegister r);
/** The x86-64 register whose code is c; the invalid register when none has it. */
Travex::MachRegister codeRegister(std::uint16_t c);

struct IdiomTerm {
    constexpr IdiomTerm() : entryId(NOARG), firstArg(NOARG), secondArg(NOARG) {}
    constexpr IdiomTerm(std::uint16_t e, std::uint16_t a1, std::uint16_t a2)
        : entryId(e), firstArg(a1), secondArg(a2) {}

    /** The wildcard matches anything, a nop term any nop, any other term an equal one. */
    bool match(const IdiomTerm &it) const;
    bool matchOpcode(std::uint16_t e) const;
    bool operator==(const IdiomTerm &it) const {
        return entryId == it.entryId && firstArg == it.firstArg && secondArg == it.secondArg;
    }
    bool operator<(const IdiomTerm &it) const;
    /** "*", or the mnemonic with the operands' texts: "push x86_64::rbp,x86_64::rsp". */
    std::string human_format() const;

    std::uint16_t entryId;
    std::uint16_t firstArg;
    std::uint16_t secondArg;
};

extern const IdiomTerm WILDCARD_TERM;

struct Idiom {
    /** text: hexadecimal terms joined by "_"; a term of up to 16 bits is an entry id, of up to
     *  32 bits an entry id and first operand, else entry id, first and second operand in bits
     *  47..32, 31..16 and 15..0. A prefix idiom's terms are stored last first. */
    Idiom(const std::string &text, double w, bool prefix);

    bool operator<(const Idiom &i) const;
    /** The terms' texts joined by "|". */
    std::string human_format() const;

    std::vector<IdiomTerm> terms;
    double weight;
    bool prefix;
};

/** A node of a trie of idioms; it owns its children. */
class IdiomPrefixTree {
public:
    typedef std::vector<std::pair<IdiomTerm, IdiomPrefixTree *>> ChildrenType;
    typedef std::unordered_map<std::uint16_t, ChildrenType> ChildrenByEntryID;

    IdiomPrefixTree() : endsIdiom(false), weight(0.0) {}
    ~IdiomPrefixTree();
    IdiomPrefixTree(const IdiomPrefixTree &) = delete;
    IdiomPrefixTree &operator=(const IdiomPrefixTree &) = delete;

    void addIdiom(const Idiom &idiom) { addIdiom(0, idiom); }
    void addIdiom(int cur, const Idiom &idiom);
    /** The children filed under entry id e; null when there are none. */
    const ChildrenType *getChildrenByEntryID(std::uint16_t e) const;
    const ChildrenType *getWildCardChildren() const { return getChildrenByEntryID(WILDCARD_ENTRY_ID); }
    /** Appends the children of e, then the wildcard children; true when result is not empty. */
    bool findChildrenWithOpcode(std::uint16_t e, ChildrenType &result) const;
    /** Appends the candidates whose term matches (its entry id, arg1, arg2); true when result is
     *  not empty. */
    bool findChildrenWithArgs(std::uint16_t arg1, std::uint16_t arg2, const ChildrenType &candidate,
                              ChildrenType &result) const;
    bool isLeafNode() const { return childrenByEntry.empty(); }

    ChildrenByEntryID childrenByEntry;
    bool endsIdiom;
    double weight;
};

struct IdiomModel {
    /** "64-bit" or "32-bit" builds that compiled-in model; any other name an empty one. */
    explicit IdiomModel(std::string model_spec);

    IdiomPrefixTree forwardTree;
    IdiomPrefixTree prefixTree;
    double bias;
    double threshold;
};

/** Scores the candidates of one code region, and parses accepted ones in order of probability. */
class ProbabilityCalculator {
public:
    struct DecodeData {
        std::uint16_t entryId, firstArg, secondArg, len;
    };
    typedef std::unordered_map<Address, double> ProbMap;
    typedef std::unordered_set<Travex::Varnel::Function *> FuncSet;

    ProbabilityCalculator(Travex::Varnel::CodeRegion *reg, Travex::Varnel::CodeSource *source,
                          Travex::Varnel::Parser *parser, std::string model_spec);
    virtual ~ProbabilityCalculator();

    double calcProbByMatchingIdioms(Address addr);
    /** The stored value, 0 when there is none; neither adds an entry. */
    double getFEPProb(Address addr) const;
    double getReachingProb(Address addr) const;
    bool isFEP(Address addr) const;

    /** Parses every accepted candidate, the most probable first. */
    void prioritizedGapParsing();
    /** As above, keeping only the functions that overlap no function of higher probability. */
    void calcProbByEnforcingConstraints();

    bool enforceOverlappingConstraints(Travex::Varnel::Function *f, Address cur_addr, double cur_prob,
                                       ProbMap &newFEPProb, ProbMap &newReachingProb, FuncSet &visited);
    void Finalize(ProbMap &newFEPProb, ProbMap &newReachingProb, FuncSet &visited);
    void Remove(FuncSet &visited);

    /** The instruction at addr, cached; false when it does not decode. */
    bool decodeInstruction(DecodeData &data, Address addr);
    double calcForwardWeights(int cur, Address addr, const IdiomPrefixTree *tree, bool &valid);
    double calcBackwardWeights(int cur, Address addr, const IdiomPrefixTree *tree,
                               std::set<const IdiomPrefixTree *> &matched);

    IdiomModel model;
    Travex::Varnel::CodeRegion *region;
    Travex::Varnel::CodeSource *codeSource;
    Travex::Varnel::Parser *parser;
    ProbMap fepProb;
    ProbMap reachingProb;
    FuncSet finalized;
    std::unordered_map<Address, DecodeData> decodeCache;
};

} // namespace hd

/** A candidate in the parsing heap: the higher probability ranks above, and of two that differ by
 *  less than 1e-8 the lower address. */
struct ProbAndAddr {
    ProbAndAddr(hd::Address a, double p) : addr(a), prob(p) {}
    /** True when this pair ranks below p (std::priority_queue yields the highest first). */
    bool operator<(const ProbAndAddr &p) const;

    hd::Address addr;
    double prob;
};

#endif
