// Typical 32-bit PowerPC function bodies: frame push and pop with the link register saved,
// saving and restoring callee-saved registers one by one and as a block, argument shuffling,
// address arithmetic, field extraction and insertion, table indexing through CTR, counting
// loops, flag-setting arithmetic, hashing, division and a system call. Assembled by llvm-mc
// when the benchmark starts (branch displacements are relative to each word's own address).
// prologue
stwu 1, -32(1)
mflr 0
stw 0, 36(1)
stmw 29, 20(1)
stw 31, 28(1)
mr 31, 3
mr 30, 4
// argument shuffling and constants
li 5, 0
lis 6, 0x1000
addi 6, 6, 0x123
addis 7, 4, 1
mr 3, 30
// address arithmetic and loads
slwi 8, 4, 2
add 8, 8, 3
lwz 9, 0(8)
lwzx 10, 3, 8
lwzu 11, 4(8)
lbz 12, 3(4)
lbzx 12, 4, 5
lbzu 12, 1(4)
lbzux 12, 4, 5
lhz 12, 2(3)
lhzx 12, 3, 5
lha 12, 6(3)
lhax 12, 3, 5
// stores
stb 12, 0(3)
stbx 12, 3, 5
sth 12, 2(3)
stw 12, 4(3)
stwx 12, 3, 5
stwu 12, 8(3)
stwux 1, 1, 5
stwcx. 12, 0, 3
// field extraction, insertion, shifts
rlwinm 9, 9, 0, 24, 31
rlwinm. 9, 9, 8, 16, 23
srwi 10, 10, 16
rlwimi 9, 10, 8, 16, 23
slw 11, 11, 5
srw 11, 11, 5
srawi 11, 11, 3
srawi 11, 11, 31
clrlwi 12, 12, 16
// logical
and 3, 3, 4
and. 3, 3, 4
andc 3, 3, 4
andc. 3, 3, 4
andi. 4, 3, 0xff
andis. 4, 3, 0x8000
or 3, 4, 5
or. 3, 4, 5
orc 3, 4, 5
ori 3, 3, 0x8000
oris 3, 3, 0x1
nor 3, 4, 4
xor 3, 4, 5
xor. 3, 4, 5
xori 3, 3, 1
xoris 3, 3, 0x8000
// arithmetic
add 3, 4, 5
add. 3, 4, 5
addc 3, 4, 5
adde 6, 7, 8
addic 3, 3, -1
addic. 3, 3, -1
addme 3, 3
addze 3, 3
subf 3, 4, 5
subf. 3, 4, 5
subfc 3, 4, 5
subfe 6, 7, 8
subfic 3, 4, 0
subfze 3, 3
neg 3, 3
mulli 3, 4, 10
mullw 3, 4, 5
mulhw 3, 4, 5
mulhwu 3, 4, 5
divw 3, 4, 5
divwu 3, 4, 5
cntlzw 3, 4
// compares and branches
cmpw 7, 3, 4
cmplw 3, 4
cmpwi 3, 0
cmplwi 7, 3, 15
mfcr 12
beq 0, 16
bne 7, 8
blt 0, -8
bge 1, 12
bdnz -16
bdz 8
bcl 20, 31, 4
bca 12, 2, 0x100
bcla 12, 2, 0x100
b 64
bl 128
ba 0x200
bla 0x200
// indexing through CTR
mtctr 9
mfctr 9
bctr
bctrl
mtxer 3
mfxer 3
sc
// epilogue
lmw 29, 20(1)
lwz 0, 36(1)
mtlr 0
addi 1, 1, 32
blrl
blr
