#include "Instrumenter.h"
#include "Snippet.h"

std::vector<std::unique_ptr<instPoint>> &instPoint::made() {
    static std::vector<std::unique_ptr<instPoint>> points;
    return points;
}

instPoint *instPoint::preInsn(func_instance *f, block_instance *b, Travex::Address addr,
                              Travex::Brennac::Instruction insn, bool trusted) {
    auto p = std::make_unique<instPoint>();
    p->kind = PreInsn;
    p->func = f;
    p->block = b;
    p->addr = addr;
    p->trusted = trusted;
    p->emptyInsn = !insn.isValid() && insn.size() == 0;
    made().push_back(std::move(p));
    return made().back().get();
}

instPoint *instPoint::edge(func_instance *f, edge_instance *e) {
    auto p = std::make_unique<instPoint>();
    p->kind = Edge;
    p->func = f;
    p->edgeOf = e;
    made().push_back(std::move(p));
    return made().back().get();
}

const void *AddressSpace::getPtrToInstruction(Travex::Address a) const {
    if (!mapBytes || a < mapStart || a - mapStart >= mapLength)
        return nullptr;
    return mapBytes + (a - mapStart);
}

std::size_t AddressSpace::mappedBytesFrom(Travex::Address a) const {
    if (!mapBytes || a < mapStart || a - mapStart >= mapLength)
        return 0;
    return mapLength - (a - mapStart);
}

int int_parRegion::getClause(const char *key) const {
    auto it = clauses.find(key);
    return it == clauses.end() ? -1 : it->second;
}

bool int_parRegion::replaceOMPParameter(const char *key, int value) {
    auto it = clauses.find(key);
    if (it == clauses.end())
        return false;
    it->second = value;
    return true;
}

Quorin_point *Quorin_addressSpace::findOrCreateBPPoint(Quorin_function *f, instPoint *p, int kind) {
    if (giveNone)
        return nullptr;
    points.push_back(std::make_unique<Quorin_point>(this, f, nullptr, p, nullptr));
    points.back()->kind = kind;
    return points.back().get();
}

Quorin_basicBlock *Quorin_flowGraph::findBlock(block_instance *b) const {
    for (Quorin_basicBlock *q : blocks)
        if (q->block() == b)
            return q;
    return nullptr;
}

Quorin_function *Quorin_process::findFunctionByAddr(void *addr) {
    asked.push_back(addr);
    auto it = functions.find(addr);
    return it == functions.end() ? nullptr : it->second;
}

Quorin_function *Quorin_addressSpace::findOrCreateFunction(func_instance *f) {
    std::unique_ptr<Quorin_function> &q = functions[f];
    if (!q) {
        q = std::make_unique<Quorin_function>();
        q->ifunc = f;
    }
    return q.get();
}

Travex::Ostrel::PatchEdge::PatchEdge(Varnel::EdgeTypeEnum type, Varnel::Edge *parsed, block_instance *src,
                                     block_instance *trg)
    : type_(type), parsed_(parsed), src_(src), trg_(trg) {}

block_instance::block_instance(Travex::Varnel::Block *b, mapped_object *o)
    : PatchBlock(b, nullptr), mobj_(o) {}

block_instance::block_instance(const block_instance *parent, mapped_object *o)
    : PatchBlock(parent, nullptr), mobj_(o) {}

edge_instance::edge_instance(const edge_instance *parent, mapped_object *o)
    : PatchEdge(parent, o->findBlock(parent->source() ? parent->source()->block() : nullptr),
                o->findBlock(parent->target() ? parent->target()->block() : nullptr)),
      mobj_(o) {}

instPoint::instPoint(Type t, Travex::Ostrel::PatchMgrPtr m, func_instance *f)
    : Point(t, std::move(m), f), kind(PreInsn), func(f) {}

instPoint::instPoint(Type t, Travex::Ostrel::PatchMgrPtr m, func_instance *f, block_instance *b)
    : Point(t, std::move(m), f, b), kind(PreInsn), func(f), block(b) {}

instPoint::instPoint(Type t, Travex::Ostrel::PatchMgrPtr m, block_instance *b, func_instance *f)
    : Point(t, std::move(m), b, f), kind(PreInsn), func(f), block(b) {}

instPoint::instPoint(Type t, Travex::Ostrel::PatchMgrPtr m, block_instance *b, Travex::Address a,
                     Travex::Brennac::Instruction i, func_instance *f)
    : Point(t, std::move(m), b, a, std::move(i), f), kind(PreInsn), func(f), block(b), addr(a) {}

instPoint::instPoint(Type t, Travex::Ostrel::PatchMgrPtr m, edge_instance *e, func_instance *f)
    : Point(t, std::move(m), e, f), kind(Edge), func(f), edgeOf(e) {}

mapped_module *mapped_object::getOrCreateForkedModule(mapped_module *parent) {
    for (const auto &m : forkedModules)
        if (m->forkedFrom() == parent)
            return m.get();
    forkedModules.push_back(std::make_unique<mapped_module>(parent->pmod(), this, parent));
    return forkedModules.back().get();
}

bool Quorin_basicBlockLoop::containsAddress(Travex::Address a) const { return loop->containsAddress(a); }

std::vector<Quorin_point *> *Quorin_function::findPoint(int location) {
    findPointLog.push_back(location);
    if (location == entryPoints)
        return &entry;
    if (location == exitPoints)
        return &exit;
    return nullptr;
}

std::vector<Quorin_function *> *Quorin_object::findFunction(const std::string &name,
                                                            std::vector<Quorin_function *> &out, bool,
                                                            bool, bool, bool) {
    asked.push_back(name);
    auto range = functions.equal_range(name);
    if (range.first == range.second)
        return nullptr;
    for (auto i = range.first; i != range.second; ++i)
        out.push_back(i->second);
    return &out;
}

bool Quorin_image::findPoints(Travex::Address a, std::vector<Quorin_point *> &out) {
    auto range = points.equal_range(a);
    if (range.first == range.second)
        return false;
    for (auto i = range.first; i != range.second; ++i)
        out.push_back(i->second);
    return true;
}

Quorin_addressSpace::~Quorin_addressSpace() {
    for (QuorinSnippetHandle *h : live_)
        delete h;
}

QuorinSnippetHandle *Quorin_addressSpace::insertSnippet(const Quorin_snippet &s, Quorin_point &p, int order) {
    return record(s, p, noTiming, order);
}

QuorinSnippetHandle *Quorin_addressSpace::insertSnippet(const Quorin_snippet &s, Quorin_point &p, int timing,
                                                        int order) {
    return record(s, p, timing, order);
}

QuorinSnippetHandle *Quorin_addressSpace::record(const Quorin_snippet &s, Quorin_point &p, int timing, int order) {
    int n = static_cast<int>(inserted.size()) + 1;
    QuorinSnippetHandle *h = failInsertions.count(n) ? nullptr : new QuorinSnippetHandle(n);
    if (h)
        live_.insert(h);
    inserted.push_back(Insertion{&typeid(s), s.ast_wrapper, p.getAddress(), timing, order, h});
    return h;
}

bool Quorin_addressSpace::deleteSnippet(QuorinSnippetHandle *h) {
    deleted.push_back(h ? h->index : 0);
    if (live_.erase(h))
        delete h;
    return deleteAnswer;
}
