// Typical AArch64 function bodies: prologues and epilogues, argument shuffling, address
// arithmetic, field extraction, table indexing, counting loops, hashing and division. Assembled
// by llvm-mc when the benchmark starts; only words of kinds with a processor are run.
stp x29, x30, [sp, #-32]!
mov x29, sp
str x19, [sp, #16]
mov x19, x0
add x0, x1, x2
sub x3, x3, #16
adds w4, w4, #1
cmp x0, #0
b.ne #16
ldr x0, [x19, #8]
ldrb w1, [x0, x2]
strh w1, [x0, #2]
and x5, x6, #0xff
orr w7, w7, w8
eor x9, x9, x10, lsl #3
ubfx x2, x3, #8, #8
sbfx w4, w5, #0, #12
bfi x6, x7, #16, #8
bfxil w8, w9, #4, #4
ubfiz x10, x11, #3, #29
sbfiz x12, x13, #2, #30
lsl x0, x1, #3
lsr w2, w3, #7
asr x4, x5, #63
sxtw x6, w7
sxtb w8, w9
sxth x10, w11
uxtb w12, w13
uxth w14, w15
lsl x0, x1, x2
lsr w3, w4, w5
asr x6, x7, x8
ror w9, w10, w11
clz x12, x13
cls w14, w15
mul x0, x1, x2
madd w3, w4, w5, w6
msub x7, x8, x9, x10
mneg w11, w12, w13
smull x14, w15, w16
umull x17, w18, w19
smaddl x20, w21, w22, x23
umsubl x24, w25, w26, x27
smulh x0, x1, x2
umulh x3, x4, x5
udiv x6, x7, x8
sdiv w9, w10, w11
csel x0, x1, x2, eq
cset w3, lt
movz x4, #0x1234, lsl #16
movk x4, #0x5678
cbz x0, #8
tbnz w1, #3, #-8
bl #-64
ldr x19, [sp, #16]
ldp x29, x30, [sp], #32
ret
