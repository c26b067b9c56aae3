// Stand-in for the parser core: recursive-descent parsing of x86 and x86-64 code into
// functions, blocks and edges, all made through the code object's factory.
//
// Calls and returns, and direct jumps into another function (tail calls), carry the
// interprocedural mark; a call's fall-through edge does not. A call to a PC thunk does not end
// its block. An indirect jump is handed to the jump-table analysis once the rest of its function
// is parsed, and the targets it finds join as indirect edges; a jump it cannot resolve gets no
// out-edges.
// Code after a call to a function that never returns is not followed.
//
// The two gap-parsing drivers are members declared here and defined with the control-flow
// library's gap parsing (varnel/src/Parser-speculative.cpp).
#ifndef TRAVEX_CORE_PARSER_H
#define TRAVEX_CORE_PARSER_H

#include "CFG.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Travex {
namespace Varnel {

class Parser {
public:
    enum ParseState { UNPARSED = 0, PARTIAL = 1, COMPLETE = 2, FINALIZED = 3 };

    explicit Parser(CodeObject &obj);
    ~Parser();
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    CodeObject &obj() { return _obj; }
    /** At most PARTIAL until parse() has completed. */
    ParseState parse_state() const { return _state; }

    /** Parses from every function start the code source names. */
    void parse();
    /** Finishes the functions parsed since the last call. */
    void finalize();
    /** Parses a function at a (always leaving one there, even over bytes that do not decode);
     *  with recursive set, also the functions it calls. */
    void parse_at(CodeRegion *r, Address a, bool recursive, FuncSource src);
    Function *findFuncByEntry(CodeRegion *r, Address a) const { return _obj.findFuncByEntry(r, a); }
    /** Takes f out of the parse results and frees it and the blocks only it held. */
    void remove_func(Function *f);

    /** Adds the functions whose x86 frame set-up starts in a gap of r between the parsed
     *  functions (gaps of at least 6 bytes). */
    void parse_gap_heuristic(CodeRegion *cr);
    /** Adds the functions at addresses of r's gaps whose entry probability reaches the idiom
     *  model's threshold (gaps of at least 16 bytes, and the gap before the first function). */
    void probabilistic_gap_parsing(CodeRegion *cr);

    /** The functions by entry address; positions stay valid while functions join. */
    std::set<Function *, Function::less> &sorted_funcs() { return _obj.funcSet(); }

private:
    Function *makeFunction(CodeRegion *r, Address a, FuncSource src);
    void parseFunction(Function *f);
    /** The block of f at a: an existing one, one split off an existing block, or a new one
     *  (isNew set: its instructions are still to be read). */
    Block *blockAt(Function *f, CodeRegion *r, Address a, bool &isNew);
    /** Parses b; the address of an indirect jump that ends it goes to jumps. */
    void parseBlock(Function *f, Block *b, std::vector<Block *> &work, std::vector<Address> &jumps);
    /** Runs the jump-table analysis on the indirect jump at addr in f and links its targets. */
    void resolveIndirect(Function *f, CodeRegion *r, Address addr, std::vector<Block *> &work);
    Edge *link(Block *src, Block *trg, EdgeTypeEnum type, bool interproc, bool sink);
    Block *sink();
    bool isOtherEntry(const Function *f, CodeRegion *r, Address a) const;
    /** The entry block of the function at a (parsed now when recursive and new), or null when a
     *  holds no code. */
    Block *calleeEntry(CodeRegion *r, Address a, Function *&callee);
    void settleReturnStatus(Function *f);

    CodeObject &_obj;
    CFGFactory &_fact;
    ParseState _state;
    Block *_sink;
    std::map<std::pair<CodeRegion *, Address>, std::string> _hints;
    std::set<Block *> _unparsed;
    std::set<Address> _indirectJumps;
    std::vector<Function *> _queue;
    unsigned _depth;
    bool _recursive;
};

} // namespace Varnel
} // namespace Travex

#endif
