/*
 * Turns a location and a point type into a new instrumentation point. The type alone decides which
 * factory operation runs and which members of the location are passed on; the stored manager goes
 * with each call. The operations are virtual, so a derived maker can supply its own points while
 * the choice stays in one place.
 */
#include "PointMaker.h"

#include <cassert>

namespace Travex {
namespace Ostrel {

Point *PointMaker::createPoint(Location l, Point::Type t) {
    // The type is matched as one whole value, so a combination such as 1 | 2 = 3 fits no case.
    switch (t) {
    case Point::PreInsn:
    case Point::PostInsn:
        return mkInsnPoint(t, mgr_, l.block, l.addr, l.insn, l.func);
    case Point::BlockEntry:
    case Point::BlockExit:
    case Point::BlockDuring:
        return mkBlockPoint(t, mgr_, l.block, l.func);
    case Point::FuncEntry:
    case Point::FuncDuring:
        return mkFuncPoint(t, mgr_, l.func);
    case Point::PreCall:
    case Point::PostCall:
    // An exit is tied to a block as well as a function, so it is made like the call points.
    case Point::FuncExit:
        return mkFuncSitePoint(t, mgr_, l.func, l.block);
    case Point::EdgeDuring:
        return mkEdgePoint(t, mgr_, l.edge, l.func);
    }
    // Reached for any unlisted type: the assert stops the process, or with NDEBUG the caller gets
    // null.
    assert(0 && "Unimplemented!");
    return nullptr;
}

Point *PointMaker::mkFuncPoint(Point::Type t, PatchMgrPtr m, PatchFunction *f) { return new Point(t, m, f); }

Point *PointMaker::mkFuncSitePoint(Point::Type t, PatchMgrPtr m, PatchFunction *f, PatchBlock *b) {
    return new Point(t, m, f, b);
}

Point *PointMaker::mkBlockPoint(Point::Type t, PatchMgrPtr m, PatchBlock *b, PatchFunction *f) {
    return new Point(t, m, b, f);
}

Point *PointMaker::mkInsnPoint(Point::Type t, PatchMgrPtr m, PatchBlock *b, Address a, Brennac::Instruction i,
                               PatchFunction *f) {
    return new Point(t, m, b, a, i, f);
}

Point *PointMaker::mkEdgePoint(Point::Type t, PatchMgrPtr m, PatchEdge *e, PatchFunction *f) {
    return new Point(t, m, e, f);
}

} // namespace Ostrel
} // namespace Travex
