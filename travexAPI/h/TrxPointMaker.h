// The instrumentation library's point maker: the same five operations, making the
// instrumenter's points over the instrumenter's objects that the patch objects are.
#ifndef TRAVEX_TRAVEXAPI_TRXPOINTMAKER_H
#define TRAVEX_TRAVEXAPI_TRXPOINTMAKER_H

#include "PointMaker.h"

// Supplies the creation step for points at functions, call sites or exits within a function,
// blocks, instructions and edges, by overriding the base maker's virtual methods. Construction is
// inherited unchanged, and the overrides are protected, so outside code reaches them through the
// base class.
class TrxPointMaker : public Travex::Ostrel::PointMaker {
public:
    using PointMaker::PointMaker;

protected:
    using Point = Travex::Ostrel::Point;
    using PatchMgrPtr = Travex::Ostrel::PatchMgrPtr;
    Point *mkFuncPoint(Point::Type t, PatchMgrPtr m, Travex::Ostrel::PatchFunction *f) override;
    Point *mkFuncSitePoint(Point::Type t, PatchMgrPtr m, Travex::Ostrel::PatchFunction *f,
                           Travex::Ostrel::PatchBlock *b) override;
    Point *mkBlockPoint(Point::Type t, PatchMgrPtr m, Travex::Ostrel::PatchBlock *b,
                        Travex::Ostrel::PatchFunction *f) override;
    // Takes the address and the decoded instruction besides the block, since a block can hold
    // several instructions.
    Point *mkInsnPoint(Point::Type t, PatchMgrPtr m, Travex::Ostrel::PatchBlock *b, Travex::Address a,
                       Travex::Brennac::Instruction i, Travex::Ostrel::PatchFunction *f) override;
    Point *mkEdgePoint(Point::Type t, PatchMgrPtr m, Travex::Ostrel::PatchEdge *e,
                       Travex::Ostrel::PatchFunction *f) override;
};

#endif
