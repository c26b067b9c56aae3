// The semantics layer's instruction record.
//
// The instruction IR lies outside these libraries. The semantics base classes use an
// instruction only as an identity: the operator set remembers which instruction is being
// processed and a semantics exception names the instruction it was raised for. The
// architecture-specific records derive from this class.
#ifndef QV_ASM_INSTRUCTION_H
#define QV_ASM_INSTRUCTION_H

class QvAsmInstruction {
public:
    virtual ~QvAsmInstruction() {}
};

#endif
