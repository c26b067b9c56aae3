// Makes instrumentation points on demand: createPoint picks, by the point type, the kind of
// point and the members of the location it needs, and calls one of five factory operations.
// The base makes the patching core's own points.
#ifndef TRAVEX_OSTREL_POINTMAKER_H
#define TRAVEX_OSTREL_POINTMAKER_H

#include "PatchCore.h"

namespace Travex {
namespace Ostrel {

class PointMaker {
public:
    PointMaker() = default;
    explicit PointMaker(PatchMgrPtr mgr) : mgr_(std::move(mgr)) {}
    virtual ~PointMaker() = default;

    void setMgr(PatchMgrPtr mgr) { mgr_ = std::move(mgr); }
    const PatchMgrPtr &mgr() const { return mgr_; }

    /** A new point of type t at l, owned by the caller. Precondition: t is one of the accepted
     *  types (1, 2, 8, 16, 32, 64, 128, 256, 512, 0x4000, 0x8000). */
    Point *createPoint(Location l, Point::Type t);

protected:
    virtual Point *mkFuncPoint(Point::Type t, PatchMgrPtr m, PatchFunction *f);
    virtual Point *mkFuncSitePoint(Point::Type t, PatchMgrPtr m, PatchFunction *f, PatchBlock *b);
    virtual Point *mkBlockPoint(Point::Type t, PatchMgrPtr m, PatchBlock *b, PatchFunction *f);
    virtual Point *mkInsnPoint(Point::Type t, PatchMgrPtr m, PatchBlock *b, Address a, Brennac::Instruction i,
                               PatchFunction *f);
    virtual Point *mkEdgePoint(Point::Type t, PatchMgrPtr m, PatchEdge *e, PatchFunction *f);

private:
    PatchMgrPtr mgr_;
};

} // namespace Ostrel
} // namespace Travex

#endif
