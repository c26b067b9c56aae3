// Base of the operand expression trees that instructions are made of.
#ifndef TRAVEX_BRENNAC_INSTRUCTIONAST_H
#define TRAVEX_BRENNAC_INSTRUCTIONAST_H

#include "Architecture.h"
#include "MachRegister.h"
#include "Result.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/version.hpp>
#include <boost/weak_ptr.hpp>

#include <set>
#include <string>
#include <vector>

namespace Travex {
namespace Brennac {

/** How a tree prints itself: as an operand, or as the address of a memory access. */
enum formatStyle { defaultStyle, memoryAccessStyle };

namespace NodePool {
struct CountLink;
}

class InstructionAST : public boost::enable_shared_from_this<InstructionAST> {
public:
    typedef boost::shared_ptr<InstructionAST> Ptr;

    // Nodes are made and dropped for every decoded instruction: their constructors and
    // destructors are inline.
    InstructionAST() : m_Count(nullptr) {}
    /** A copy is a node of its own: it shares no owner with the original. */
    InstructionAST(const InstructionAST &) : boost::enable_shared_from_this<InstructionAST>(), m_Count(nullptr) {}
    InstructionAST &operator=(const InstructionAST &) { return *this; }
    virtual ~InstructionAST() {}

    /** The shared pointers that own this node, as enable_shared_from_this gives them. A node
     *  made by the operand node pool keeps no pointer to itself, which would cost atomic count
     *  updates for every node made and destroyed: its owner is made from its count when asked
     *  for. */
    Ptr shared_from_this();
    boost::shared_ptr<const InstructionAST> shared_from_this() const;
    boost::weak_ptr<InstructionAST> weak_from_this() noexcept;
    boost::weak_ptr<const InstructionAST> weak_from_this() const noexcept;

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

private:
    friend struct NodePool::CountLink;
    /** The count of the pooled node's owners; null for a node owned the usual way. */
    boost::detail::sp_counted_base *m_Count;
    /** An owner from m_Count, or an empty pointer when the node's owners are all gone. */
    Ptr ownerFromCount() const noexcept;
};

} // namespace Brennac
} // namespace Travex

#endif
