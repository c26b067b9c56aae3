// Stand-in: the symbol-table library's description of one relocation, reduced to its type.
// The naming and sorting of types are the library's own.
#ifndef CORE_RELOCATIONENTRY_H
#define CORE_RELOCATIONENTRY_H

namespace Travex {
namespace Quillet {

class Symbol;

class relocationEntry {
public:
    /** How the rewriter treats a relocation. */
    enum category { relative = 0, jump_slot = 1, absolute = 2 };

    explicit relocationEntry(unsigned long relType = 0) : relType_(relType) {}
    unsigned long getRelType() const { return relType_; }
    void setRelType(unsigned long relType) { relType_ = relType; }

    static const char *relType2Str(unsigned long r, unsigned addressWidth = 4);
    unsigned getCategory(unsigned addressWidth) const;
    static unsigned long getGlobalRelType(unsigned addressWidth, Symbol *sym = nullptr);

private:
    unsigned long relType_;
};

} // namespace Quillet
} // namespace Travex

#endif
