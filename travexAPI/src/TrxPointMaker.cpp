/*
 * Makes the instrumenter's own instPoint objects wherever the patching layer asks for a Point.
 * Each maker converts the patching layer's pointers with conv and hands back a newly allocated
 * point through the base type.
 */
#include "TrxPointMaker.h"

#include "Instrumenter.h"

using namespace Travex::Ostrel;

namespace {

// The instrumenter's classes derive from the patching layer's; a null function stays null.
func_instance *conv(PatchFunction *f) { return static_cast<func_instance *>(f); }
// These casts are not checked at run time, so the argument must really be an instrumenter object;
// any other class gives undefined behaviour.
block_instance *conv(PatchBlock *b) { return static_cast<block_instance *>(b); }
edge_instance *conv(PatchEdge *e) { return static_cast<edge_instance *>(e); }

} // namespace

Point *TrxPointMaker::mkFuncPoint(Point::Type t, PatchMgrPtr m, PatchFunction *f) {
    return new instPoint(t, m, conv(f));
}

Point *TrxPointMaker::mkFuncSitePoint(Point::Type t, PatchMgrPtr m, PatchFunction *f, PatchBlock *b) {
    return new instPoint(t, m, conv(f), conv(b));
}

Point *TrxPointMaker::mkBlockPoint(Point::Type t, PatchMgrPtr m, PatchBlock *b, PatchFunction *f) {
    // Block before function here, function before block in mkFuncSitePoint: the argument order
    // alone picks the instPoint constructor, so swapping them would build the other kind of point.
    return new instPoint(t, m, conv(b), conv(f));
}

Point *TrxPointMaker::mkInsnPoint(Point::Type t, PatchMgrPtr m, PatchBlock *b, Travex::Address a,
                                  Travex::Brennac::Instruction i, PatchFunction *f) {
    return new instPoint(t, m, conv(b), a, i, conv(f));
}

Point *TrxPointMaker::mkEdgePoint(Point::Type t, PatchMgrPtr m, PatchEdge *e, PatchFunction *f) {
    return new instPoint(t, m, conv(e), conv(f));
}
