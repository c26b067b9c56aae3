// Base of the operand expression trees that instructions are made of.
#ifndef TRAVEX_BRENNAC_INSTRUCTIONAST_H
#define TRAVEX_BRENNAC_INSTRUCTIONAST_H

#include "Architecture.h"
#include "MachRegister.h"
#include "Result.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <set>
#include <string>
#include <vector>

namespace Travex {
namespace Brennac {

/** How a tree prints itself: as an operand, or as the address of a memory access. */
enum formatStyle { defaultStyle, memoryAccessStyle };

class InstructionAST : public boost::enable_shared_from_this<InstructionAST> {
public:
    typedef boost::shared_ptr<InstructionAST> Ptr;

    InstructionAST();
    virtual ~InstructionAST();

    /** Equal when either side is the wildcard; otherwise both sides must have the same dynamic
     *  type, and only then does the type's own isStrictEqual decide. */
    bool operator==(const InstructionAST &rhs) const;
    bool operator!=(const InstructionAST &rhs) const { return !(*this == rhs); }

    virtual void getChildren(std::vector<InstructionAST::Ptr> &children) const = 0;
    virtual void getUses(std::set<InstructionAST::Ptr> &uses) = 0;
    virtual bool isUsed(InstructionAST::Ptr findMe) const = 0;
    virtual std::string format(Architecture arch, formatStyle how = defaultStyle) const = 0;
    virtual std::string format(formatStyle how = defaultStyle) const = 0;

protected:
    friend class DummyExpr;
    virtual bool isStrictEqual(const InstructionAST &rhs) const = 0;

public:
    /** Whether the tree holds the register with the given identity (and bit range); no tree
     *  in the base does. */
    virtual bool checkRegID(MachRegister id, unsigned low = 0, unsigned high = 0) const;
    virtual const Result &eval() const = 0;
};

} // namespace Brennac
} // namespace Travex

#endif
