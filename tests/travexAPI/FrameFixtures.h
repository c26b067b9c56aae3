// The gcc builds of fixtures/frames.c that the stack-frame tests read: parsed with the parser,
// and the frame variables that their debug information places relative to the call-frame
// address (DW_OP_fbreg k; the frame base is DW_OP_call_frame_cfa), read with libdw.
#pragma once

#include "CFG.h"
#include "CodeSource.h"
#include "Parser.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace FrameFixtures {

using namespace Travex;
using namespace Travex::Varnel;

/** One build of the fixture ("O0", "O2", "O0-m32", "O2-m32"), parsed. */
struct ParsedFrames {
    explicit ParsedFrames(const std::string &build)
        : path(std::string(TRAVEX_FRAMES_DIR) + "/frames-" + build) {
        std::string error;
        source = CodeSource::fromElf(path, error);
        EXPECT_TRUE(source) << error;
        if (!source)
            return;
        obj.reset(new CodeObject(source.get()));
        parser.reset(new Parser(*obj));
        parser->parse();
    }
    Function *function(const std::string &name) const {
        for (Function *g : parser->sorted_funcs())
            if (g->name() == name)
                return g;
        return nullptr;
    }
    std::string path;
    std::unique_ptr<CodeSource> source;
    std::unique_ptr<CodeObject> obj;
    std::unique_ptr<Parser> parser;
};

/** A variable in the frame: fbreg is its offset from the call-frame address, size its type's
 *  size. indirect: the slot holds the variable's address (DW_OP_fbreg k; DW_OP_deref, as for a
 *  variable-length array), so the slot itself is a pointer. A variable that a location list
 *  places in the frame (at one offset) counts with that offset. */
struct FrameLocal {
    std::string name;
    std::int64_t fbreg;
    std::int64_t size;
    bool param, indirect;
};

namespace detail {

inline bool frameLocation(const Dwarf_Op *expr, size_t len, std::int64_t &k, bool &indirect) {
    if (len < 1 || len > 2 || expr[0].atom != DW_OP_fbreg || (len == 2 && expr[1].atom != DW_OP_deref))
        return false;
    k = static_cast<std::int64_t>(expr[0].number);
    indirect = len == 2;
    return true;
}

inline void collect(Dwarf_Die *die, std::int64_t word, std::vector<FrameLocal> &out) {
    Dwarf_Die child;
    if (dwarf_child(die, &child) != 0)
        return;
    do {
        int tag = dwarf_tag(&child);
        if (tag == DW_TAG_lexical_block)
            collect(&child, word, out);
        if (tag != DW_TAG_variable && tag != DW_TAG_formal_parameter)
            continue;
        // The concrete copy of an inlined or out-of-line function names its variables through
        // their abstract origin.
        Dwarf_Attribute attr, typeAttr;
        const char *name = dwarf_diename(&child);
        if (!name && dwarf_attr_integrate(&child, DW_AT_name, &attr))
            name = dwarf_formstring(&attr);
        if (!name || !dwarf_attr(&child, DW_AT_location, &attr))
            continue;
        Dwarf_Die type;
        Dwarf_Word size = 0;
        if (!dwarf_attr_integrate(&child, DW_AT_type, &typeAttr) || !dwarf_formref_die(&typeAttr, &type) ||
            dwarf_aggregate_size(&type, &size) != 0)
            size = 1;
        FrameLocal l{name, 0, static_cast<std::int64_t>(size), tag == DW_TAG_formal_parameter, false};
        Dwarf_Op *expr = nullptr;
        size_t len = 0;
        bool found = false;
        if (dwarf_getlocation(&attr, &expr, &len) == 0) {
            found = frameLocation(expr, len, l.fbreg, l.indirect);
        } else {
            // A location list: the entries that place the variable in the frame, at one offset.
            Dwarf_Addr base, start, end;
            ptrdiff_t off = 0;
            while ((off = dwarf_getlocations(&attr, off, &base, &start, &end, &expr, &len)) > 0) {
                std::int64_t k;
                bool ind;
                if (!frameLocation(expr, len, k, ind) || (found && (k != l.fbreg || ind != l.indirect)))
                    continue;
                l.fbreg = k;
                l.indirect = ind;
                found = true;
            }
        }
        if (l.indirect)
            l.size = word;
        if (found)
            out.push_back(l);
    } while (dwarf_siblingof(&child, &child) == 0);
}

} // namespace detail

/** The frame variables of every function with code (its concrete, out-of-line copy), keyed by
 *  the function's name; word is the address width. */
inline std::map<std::string, std::vector<FrameLocal>> frameLocals(const std::string &path, std::int64_t word) {
    std::map<std::string, std::vector<FrameLocal>> out;
    int fd = open(path.c_str(), O_RDONLY);
    Dwarf *dw = fd >= 0 ? dwarf_begin(fd, DWARF_C_READ) : nullptr;
    Dwarf_Off off = 0, next;
    size_t hsize;
    while (dw && dwarf_nextcu(dw, off, &next, &hsize, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu, fn;
        if (dwarf_offdie(dw, off + hsize, &cu) && dwarf_child(&cu, &fn) == 0)
            do {
                Dwarf_Addr low;
                Dwarf_Attribute nameAttr;
                if (dwarf_tag(&fn) != DW_TAG_subprogram || dwarf_lowpc(&fn, &low) != 0 ||
                    !dwarf_attr_integrate(&fn, DW_AT_name, &nameAttr) || !dwarf_formstring(&nameAttr))
                    continue;
                detail::collect(&fn, word, out[dwarf_formstring(&nameAttr)]);
            } while (dwarf_siblingof(&fn, &fn) == 0);
        off = next;
    }
    if (dw)
        dwarf_end(dw);
    if (fd >= 0)
        close(fd);
    return out;
}

} // namespace FrameFixtures
