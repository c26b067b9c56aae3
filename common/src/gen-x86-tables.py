#!/usr/bin/env python3
"""Turns the x86 opcode listing (arch-x86-tables.txt) into the C++ table definitions that
arch-x86.cpp includes. The listing is the source of truth; the output is never edited.

Usage: gen-x86-tables.py LISTING [LISTING...] IDS_DEF OUTPUT

Several listings are read in order, as one; a later listing may change rows of an earlier one
with the two forms below (the VEX and EVEX forms live in a listing of their own that amends
the legacy rows where those lead on to the VEX tables).

Listing syntax (one row per line, '#' starts a comment):
  @table                       starts the rows of a table (shapes in TABLES below)
  KEY illegal [modrm=1]        an illegal row
  KEY -> kind[:index]          an escape row (identity No_Entry, no operands)
  %name RANGE...               a 256-byte table, 1 at the bytes of the ranges (4F, 50-76)
  KEY NAME [OPS [SEM]] attr... a row; NAME is an identity without its e_ prefix,
                               OPS a comma list of operands or '-', SEM [pattern] or
                               [pattern,qualifier]; attributes: next=kind[:index],
                               modrm=0|1, type=BIT|BIT, impl=HEX, x=OPERAND (fourth operand),
                               form=reg|mem (only the register or only the memory form of
                               the ModR/M operand is an instruction), prefix=none (66, F2
                               and F3 make the bytes no instruction), vl=128|256|512 or a
                               comma list (the vector lengths of a VEX, EVEX or XOP form),
                               w=0|1 (its only W), ew=0|1 (the only W of its EVEX form),
                               vvvv=reg (a VEX form that names a register in vvvv
                               in its register form only), vvvv=none (one that names
                               none there, where the generator cannot see it), b=none|mem|reg|reg64 (an EVEX
                               form with neither broadcast nor rounding, broadcast only,
                               rounding only, in 64-bit mode only), mask=none (an EVEX form without a mask),
                               tile=config|zero|memory|dot (the ModR/M rules of a tile
                               instruction),
                               flags=READ:WRITTEN (flag facts of a row without identity; each
                               side '-' or flag names joined by '+', 'std' the six arithmetic
                               flags and 'all' the ten that pushf stores)
                               name=TEXT (the mnemonic of a row whose identity names another
                               or no instruction; "_" stands for a space)
  %x87RegisterNames ESC+MODRM=NAME...  the mnemonics of the generic x87 register forms
  %group10RegisterNames [66:|F3:|F2:]MODRM=NAME...  the mnemonics of the 0F 01 register
                         forms, without a prefix and under one (which falls back to the name
                         without)
  KEY +next=kind[:index]       the row already listed under KEY leads on to another table
                               (identity, operands and attributes stay)
  !KEY ...                     replaces the row already listed under KEY
Cells a table does not list are illegal rows.
"""

import re
import sys

# name: (dimension parsers, dimension sizes)
HEX = 'hex'
TABLES = {
    'oneByteMap': ([HEX], [256]),
    'twoByteMap': ([HEX], [256]),
    'threeByteMap': ([HEX], [256]),
    'threeByteMap2': ([HEX], [256]),
    'groupMap': (['int', 'int'], [14, 8]),
    'groupMap2': (['group2', 'memreg', 'int'], [11, 2, 8]),
    'fpuMap': (['escape', 'memreg', 'int'], [8, 2, 8]),
    'sseMap': (['int', 'sse'], [134, 4]),
    'sseMapMult': (['int', 'vexkind'], [211, 3]),
    'sseMapBis': (['int', 'sse'], [165, 5]),
    'sseMapBisMult': (['int', 'vexkind'], [167, 3]),
    'sseMapTer': (['int', 'sseter'], [72, 3]),
    'sseMapTerMult': (['int', 'vexkind'], [54, 3]),
    'sseVexMult': (['int', 'ssevex'], [16, 4]),
    'ssegrpMap': (['int', 'int'], [10, 2]),
    'ssegrpMap_VEX': (['int', 'int'], [10, 2]),
    'vexWMap': (['int', 'int'], [169, 2]),
    'vex2Map': (['int', 'int'], [1, 2]),
    'fma4Map': (['int', 'int'], [6, 2]),
    'XOP8': ([HEX], [256]),
    'XOP9': ([HEX], [256]),
    'XOPA': ([HEX], [256]),
    'XOP8_W': (['int', 'int'], [2, 2]),
    'XOP9_W': (['int', 'int'], [1, 2]),
    'groupSplit': (['int', 'memreg', 'sse'], [12, 2, 4]),
}
# name: (size, index of a listed byte: 'hex' a byte, 'x87' escape and ModR/M as D9E1 giving
# (escape - D8) * 64 + (ModR/M - C0), 'modrm3' a register ModR/M byte C0 to FF giving its
# offset from C0, 'dec' a row number in decimal)
BYTE_TABLES = {'sse_prefix': (256, 'hex'), 'sse_prefix_bis': (256, 'hex'),
               'sse_prefix_ter': (256, 'hex'), 'gap_initial_bytes': (256, 'hex'),
               'x87RegisterGeneric': (512, 'x87'), 'x87RegisterIllegal': (512, 'x87'),
               'group10RegisterForms': (64, 'modrm3'), 'vexWMapEvexOnly': (169, 'dec'),
               'vexWMapVexOnly': (169, 'dec'), 'vexWMapPP66': (169, 'dec'),
               'sseMapBisVexMode64': (165, 'dec')}


def byte_index(kind, text):
    value = int(text, 16)
    if kind == 'x87':
        value = ((value >> 8) - 0xD8) * 64 + (value & 0xFF) - 0xC0
    elif kind == 'modrm3':
        value -= 0xC0
    elif kind == 'dec':
        value = int(text)
    return value
SINGLES = ['invalid', 'seg_mov', 'movsxd', 'xabortRow', 'group10Register', 'fpuGeneric',
           'group10Register66', 'group10RegisterF3', 'group10RegisterF2', 'fpuGenericDB']

NEXT = {
    'ill': 0, 'twoByteMap': 2, 'threeByteMap': 3, 'threeByteMap2': 4, 'fpuMap': 6,
    'groupMap': 7, 'sseMap': 8, 'sseMapMult': 9, 'sseMapBis': 10, 'sseMapBisMult': 11,
    'sseMapTer': 12, 'sseMapTerMult': 13, 'grpsse': 14, 'ssegrpMap': 14, '3dnow': 15,
    'vex2Map': 16, 'vexWMap': 17, 'sseVexMult': 18, 'fma4Map': 19, 'XOP8_W': 20,
    'XOP9_W': 21, 'groupSplit': 22, 'done': 99,
}
NEXT_NAME = {0: 't_ill', 2: 't_twoByteMap', 3: 't_threeByteMap', 4: 't_threeByteMap2',
             6: 't_fpuMap', 7: 't_groupMap', 8: 't_sseMap', 9: 't_sseMapMult',
             10: 't_sseMapBis', 11: 't_sseMapBisMult', 12: 't_sseMapTer',
             13: 't_sseMapTerMult', 14: 't_grpsse', 15: 't_3dnow', 16: 't_vex2Map',
             17: 't_vexWMap', 18: 't_sseVexMult', 19: 't_fma4Map', 20: 't_XOP8_W',
             21: 't_XOP9_W', 22: 't_groupSplit', 99: 't_done'}
# Escape kinds whose row is followed by a ModR/M byte of its own.
MODRM_ESCAPES = {6, 7, 15}

METHODS = ['UM', 'RM', 'KG', 'KH', 'KE', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J',
           'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y']
METHOD_NAME = {'UM': 'am_UM', 'RM': 'am_RM', 'KG': 'am_K_reg', 'KH': 'am_K_vvvv',
               'KE': 'am_K_rm'}
MODRM_METHODS = {'C', 'D', 'E', 'G', 'M', 'N', 'P', 'Q', 'R', 'S', 'T', 'U', 'UM', 'V', 'W',
                 'RM', 'KG', 'KE'}
TYPES = {'a': 'op_a', 'b': 'op_b', 'c': 'op_c', 'd': 'op_d', 'dq': 'op_dq', 'p': 'op_p',
         'pd': 'op_pd', 'pi': 'op_pi', 'ps': 'op_ps', 'q': 'op_q', 'qq': 'op_qq', 's': 'op_s',
         'sd': 'op_sd', 'ss': 'op_ss', 'si': 'op_si', 'v': 'op_v', 'w': 'op_w', 'y': 'op_y',
         'z': 'op_z', '': 'op_lea', '512': 'op_512', 'sr': 'op_fs', 'dr': 'op_fd',
         'env': 'op_fenv', 'm384': 'op_m384', 'm512': 'op_m512', 'klwide': 'op_klwide',
         'o': 'op_o', 'hx': 'op_hx', 'qx': 'op_qx', 'ox': 'op_ox', 'dup': 'op_dup', 'e': 'op_e',
         'dqe': 'op_dqe', 'dqbw': 'op_dqbw', 'tmm': 'op_tmm'}
REGS = {'eAX', 'eCX', 'eDX', 'eBX', 'eSP', 'eBP', 'eSI', 'eDI', 'AL', 'CL', 'DL', 'BL', 'AH',
        'CH', 'DH', 'BH', 'AX', 'DX', 'DS', 'ES', 'FS', 'GS', 'CS', 'SS', 'ST0', 'ST1',
        'XMM0'}
SPECIAL = {'1': ('am_one', '0'), 'ALLGPRS': ('am_allgprs', 'op_allgprs'),
           'EDX:EAX': ('am_regpair', 'op_edxeax'), 'ECX:EBX': ('am_regpair', 'op_ecxebx')}
LEGACY_BITS = {'IS_CALL', 'IS_RET', 'IS_RETF', 'IS_JUMP', 'IS_JCC', 'PRIVILEGED', 'IMM16_POP',
               'IS_NOP', 'REL_B', 'REL_X', 'INDIR', 'PTR_WX'}


# Flag names of the flags= attribute, in the bit order of the flag table.
FLAG_BITS = {'of': 1 << 0, 'sf': 1 << 1, 'zf': 1 << 2, 'af': 1 << 3, 'pf': 1 << 4,
             'cf': 1 << 5, 'tf': 1 << 6, 'if': 1 << 7, 'df': 1 << 8, 'nt': 1 << 9, 'rf': 1 << 10}
FLAG_BITS['std'] = 0x3F
FLAG_BITS['all'] = 0x3FF


def parse_flags(text):
    sides = text.split(':')
    if len(sides) != 2:
        raise ListingError('bad flags ' + text)
    masks = []
    for side in sides:
        mask = 0
        for name in ([] if side == '-' else side.split('+')):
            if name not in FLAG_BITS:
                raise ListingError('bad flag ' + name)
            mask |= FLAG_BITS[name]
        masks.append(mask)
    return tuple(masks)


class ListingError(Exception):
    pass


def parse_dim(kind, text, size):
    if kind == HEX:
        value = int(text, 16)
    elif kind == 'int':
        value = int(text)
    elif kind == 'group2':
        value = int(text) - 14
    elif kind == 'memreg':
        value = {'mem': 0, 'reg': 1}[text]
    elif kind == 'escape':
        value = int(text, 16) - 0xD8
    elif kind == 'sse':
        value = {'none': 0, 'F3': 1, '66': 2, 'F2': 3, 'x': 4}[text]
    elif kind == 'sseter':
        value = {'none': 0, '66': 1, 'F2': 2}[text]
    elif kind == 'vexkind':
        value = {'vex2': 0, 'vex3': 1, 'evex': 2}[text]
    elif kind == 'ssevex':
        value = {'legacy': 0, 'vex2': 1, 'vex3': 2, 'evex': 3}[text]
    else:
        raise ListingError('unknown key kind ' + kind)
    if not 0 <= value < size:
        raise ListingError('key %s out of range' % text)
    return value


def parse_operand(text):
    if text in SPECIAL:
        return SPECIAL[text], False
    if text in REGS:
        return ('am_reg', 'r_' + text), False
    for m in METHODS:
        if text.startswith(m) and text[len(m):] in TYPES:
            return (METHOD_NAME.get(m, 'am_' + m), TYPES[text[len(m):]]), m in MODRM_METHODS
    raise ListingError('bad operand ' + text)


def parse_next(text):
    kind, _, index = text.partition(':')
    if kind not in NEXT:
        raise ListingError('bad next table ' + text)
    return NEXT[kind], int(index) if index else 0


# Tables whose rows sit behind the ModR/M byte that selected them.
MODRM_TABLES = {'groupMap', 'groupMap2', 'fpuMap', 'ssegrpMap', 'ssegrpMap_VEX', 'groupSplit'}


def parse_row(body, ids):
    body = body.split('#', 1)[0].strip()
    row = {'id': 'No_Entry', 'next': 99, 'index': 0, 'modrm': None, 'ops': [],
           'extra': ('0', '0'), 'type': '0', 'sem': '0', 'impl': '0', 'name': None}
    words = body.split()
    if words[0] == 'illegal':
        row['next'] = 0
        row['modrm'] = 0
        words = words[1:]
    elif words[0] == '->':
        row['next'], row['index'] = parse_next(words[1])
        row['modrm'] = 1 if row['next'] in MODRM_ESCAPES else 0
        words = words[2:]
    else:
        name = words[0] if words[0] == 'No_Entry' else 'e_' + words[0]
        if name not in ids:
            raise ListingError('unknown identity ' + words[0])
        row['id'] = name
        words = words[1:]
        uses_modrm = False
        if words and '=' not in words[0]:
            if words[0] != '-':
                for op in words[0].split(','):
                    desc, modrm = parse_operand(op)
                    row['ops'].append(desc)
                    uses_modrm = uses_modrm or modrm
            words = words[1:]
            if len(row['ops']) > 3:
                raise ListingError('more than three operands')
        else:
            # An identity-only row (groups 4 and 13) sits behind a ModR/M byte.
            uses_modrm = True
        if words and words[0].startswith('['):
            sem = words[0].strip('[]').split(',')
            row['sem'] = sem[0] if len(sem) == 1 else '%s | (%s << 17)' % (sem[0], sem[1])
            words = words[1:]
        row['modrm'] = 1 if uses_modrm else 0
    for word in words:
        key, _, value = word.partition('=')
        if key == 'next':
            row['next'], row['index'] = parse_next(value)
            if row['next'] in MODRM_ESCAPES:
                row['modrm'] = 1
        elif key == 'modrm':
            row['modrm'] = int(value)
        elif key == 'type':
            bits = value.split('|')
            if not set(bits) <= LEGACY_BITS:
                raise ListingError('bad old-type bits ' + value)
            row['type'] = ' | '.join(bits)
        elif key == 'impl':
            row['impl'] = value
        elif key in BIT_ATTRIBUTES:
            if value not in BIT_ATTRIBUTES[key]:
                raise ListingError('bad %s %s' % (key, value))
            row[key] = value
        elif key == 'x':
            row['extra'], _ = parse_operand(value)
        elif key == 'flags':
            if row['id'] != 'No_Entry':
                raise ListingError('flags= belongs to rows without identity')
            row['flags'] = parse_flags(value)
        elif key == 'name':
            if not re.fullmatch(r'[a-z][a-z0-9_]*', value):
                raise ListingError('bad name ' + value)
            row['name'] = value.replace('_', ' ')
        else:
            raise ListingError('bad attribute ' + word)
    return row


# Identities whose instructions access memory that no operand shows (the stack slots, the
# table byte of xlat, the masked stores through rDI): their rows carry the implicit-access bit
# (implicitMemoryAccess in arch-x86.h), so that the operand stage looks no further at others.
IMPLICIT_ACCESS = {'e_push', 'e_pop', 'e_pushad', 'e_popad', 'e_pushfd', 'e_popfd', 'e_call',
                   'e_ret_near', 'e_ret_far', 'e_leave', 'e_enter', 'e_iret', 'e_xlat',
                   'e_maskmovq', 'e_maskmovdqu'}
IMPLICIT_ACCESS_BIT = 0x100000
# Identities whose register-or-memory operand of the operand size is 64 bits wide in 64-bit
# mode without REX.W: the near branches, push and pop through memory (unless 66 makes them
# 16 bits), vmread and vmwrite. Their Ev rows carry the mode-width bit (modeWidthOperand).
MODE_WIDTH = {'e_push', 'e_pop', 'e_call', 'e_jmp', 'e_vmread', 'e_vmwrite'}
MODE_WIDTH_BIT = 0x200000


# form=reg and form=mem: the instruction has only the register or only the memory form of its
# ModR/M operand (registerFormOnly and memoryFormOnly in arch-x86.h); the other is no
# instruction. Rows of the mask-register instructions are register forms by rule, except the
# moves between mask registers and memory.
FORM_BITS = {'reg': 0x400000, 'mem': 0x800000}
# prefix=none: the instruction refuses 66, F2 and F3 (the manuals' NP); under any of them the
# bytes are no instruction (refusesPrefixes in arch-x86.h).
REFUSES_PREFIXES_BIT = 0x1000000
# vl=128, vl=256, vl=512 or a list of them (vl=256,512): the vector lengths of a VEX, EVEX or
# XOP form (VEX.L or EVEX L'L 0, 1, 2); w=0 and w=1: its only W, ew=0 and ew=1 the only W of
# its EVEX form (on rows that VEX forms of either W share). Other values make the bytes no
# instruction (vexRefusesLength0 ... vexW1Only, evexW0Only in arch-x86.h).
LENGTHS = {'128': 0, '256': 1, '512': 2}
LENGTH_REFUSED = [0x1, 0x2, 0x4]


def length_values():
    values = {}
    names = list(LENGTHS)
    for mask in range(1, 8):
        listed = [n for i, n in enumerate(names) if mask >> i & 1]
        values[','.join(listed)] = sum(LENGTH_REFUSED[i] for i in range(3) if not mask >> i & 1)
    return values


LENGTH_BITS = length_values()
W_BITS = {'0': 0x8000000, '1': 0x10000000}
EVEX_W_BITS = {'0': 0x80, '1': 0x100}
# b=none, b=mem, b=reg: EVEX.b is broadcast in a memory form and rounding (or exception
# suppression) in a register form; b=mem marks a form with broadcast only, b=reg one with
# rounding only, b=none one with neither (evexNoBroadcast, evexNoRounding), b=reg64 one with
# rounding in 64-bit mode only (evexRoundingIn64Only). mask=none: the
# EVEX form takes no write mask (evexNoMask).
EVEX_B_BITS = {'none': 0x8 | 0x10, 'mem': 0x10, 'reg': 0x8, 'reg64': 0x8 | 0x8000}
EVEX_NO_MASK_BIT = 0x20
# The gathers and scatters address memory through a vector index (vsibAddressing) and, under
# EVEX, need a write mask (evexNeedsMask); a gather's destination, index and VEX mask are
# distinct registers (gatherDistinctRegisters).
GATHERS = {'e_vgatherdpd', 'e_vgatherdps', 'e_vgatherqpd', 'e_vgatherqps', 'e_vpgatherdd',
           'e_vpgatherdq', 'e_vpgatherqd', 'e_vpgatherqq'}
SCATTERS = {'e_vpscatterdd', 'e_vpscatterdq', 'e_vpscatterqd', 'e_vpscatterqq',
            'e_vscatterdpd', 'e_vscatterdps', 'e_vscatterqpd', 'e_vscatterqps'}
# tile=config|zero|memory|dot: the ModR/M rules of a tile instruction (tileConfiguration ...
# tileDotProduct in arch-x86.h).
TILE_BITS = {'config': 0x800, 'zero': 0x1000, 'memory': 0x2000, 'dot': 0x4000}
EVEX_NEEDS_MASK_BIT = 0x40
VSIB_BIT = 0x200
GATHER_DISTINCT_BIT = 0x400
# The VEX and EVEX forms of these tables that name no register in vvvv (no H, B or KH operand)
# take vvvv (and EVEX V') 1111; others are no instruction (vexNoVvvv in arch-x86.h). Not the
# gathers and scatters, whose EVEX V' extends the index. Rows marked vvvv=reg name a register
# there in their register form only (the vmovss and vmovsd stores): their memory forms take
# 1111 (vexVvvvInRegisterForm). vvvv=none marks a row without operands so (vzeroupper).
# The mask-register operations name a mask register in vvvv, of which there are eight
# (vexVvvvMaskRegister).
VEX_TABLES = {'sseMapMult', 'sseMapBisMult', 'sseMapTerMult', 'vexWMap'}
VVVV_METHODS = {'am_H', 'am_B', 'am_K_vvvv'}
NO_VVVV_BIT = 0x20000000
VVVV_REGISTER_FORM_BIT = 0x40000000
VVVV_MASK_REGISTER_BIT = 0x80000


# The attributes that set table bits, by value.
BIT_ATTRIBUTES = {'form': FORM_BITS, 'prefix': {'none': REFUSES_PREFIXES_BIT},
                  'vl': LENGTH_BITS, 'w': W_BITS, 'ew': EVEX_W_BITS,
                  'vvvv': {'reg': VVVV_REGISTER_FORM_BIT, 'none': NO_VVVV_BIT},
                  'b': EVEX_B_BITS,
                  'mask': {'none': EVEX_NO_MASK_BIT}, 'tile': TILE_BITS}


def no_vvvv(row):
    if not row.get('vex') or 'vvvv' in row or row['next'] != 99 or not row['ops']:
        return False
    if 'gather' in row['id'] or 'scatter' in row['id']:
        return False
    return not any(op[0] in VVVV_METHODS for op in row['ops'])


def form_bits(row):
    if 'form' in row:
        return FORM_BITS[row['form']]
    methods = [op[0] for op in row['ops']]
    if 'am_K_rm' in methods:
        maskMove = row['id'].startswith('e_kmov') and all(m.startswith('am_K') for m in methods)
        if not maskMove:
            return FORM_BITS['reg']
    return 0


def render(row):
    ops = list(row['ops']) + [('0', '0')] * (3 - len(row['ops']))
    name = row.get('name')
    impl = row['impl']
    bits = int(impl, 16 if impl.startswith('0x') else 10)
    if row['id'] in IMPLICIT_ACCESS:
        bits |= IMPLICIT_ACCESS_BIT
    if row['id'] in MODE_WIDTH and ('am_E', 'op_v') in row['ops']:
        bits |= MODE_WIDTH_BIT
    bits |= form_bits(row)
    for key, values in BIT_ATTRIBUTES.items():
        if key != 'form' and key in row:
            bits |= values[row[key]]
    if no_vvvv(row):
        bits |= NO_VVVV_BIT
    if any(op[0] == 'am_K_vvvv' for op in row['ops']):
        bits |= VVVV_MASK_REGISTER_BIT
    if row['id'] in GATHERS or row['id'] in SCATTERS:
        bits |= VSIB_BIT | EVEX_NEEDS_MASK_BIT
    if row['id'] in GATHERS:
        bits |= GATHER_DISTINCT_BIT
    impl = '0x%x' % bits if bits else '0'
    return '{%s, %s, %d, %d, {%s}, {%s, %s}, %s, %s, %s, %s}' % (
        row['id'], NEXT_NAME[row['next']], row['index'], row['modrm'],
        ', '.join('{%s, %s}' % op for op in ops), row['extra'][0], row['extra'][1],
        row['type'], row['sem'], impl, '"%s"' % name if name else 'nullptr')


ILLEGAL_ROW = {'id': 'No_Entry', 'next': 0, 'index': 0, 'modrm': 0, 'ops': [],
               'extra': ('0', '0'), 'type': '0', 'sem': '0', 'impl': '0'}


def nested(kinds_sizes, cells, prefix=()):
    sizes = kinds_sizes
    if len(prefix) == len(sizes):
        return render(cells.get(prefix, ILLEGAL_ROW))
    inner = [nested(sizes, cells, prefix + (i,)) for i in range(sizes[len(prefix)])]
    sep = ',\n' if len(prefix) == len(sizes) - 1 else ',\n'
    return '{\n' + sep.join(inner) + '\n}'


def cell_index(table, key):
    if table == 'single':
        raise ListingError('single entries cannot be amended')
    kinds, sizes = TABLES[table]
    parts = key.split('/')
    if len(parts) != len(kinds):
        raise ListingError('key %s does not fit %s' % (key, table))
    return tuple(parse_dim(k, p, s) for k, p, s in zip(kinds, parts, sizes))


def main(argv):
    if len(argv) < 4:
        sys.stderr.write('usage: gen-x86-tables.py LISTING [LISTING...] IDS_DEF OUTPUT\n')
        return 2
    listings, ids_def, output = argv[1:-2], argv[-2], argv[-1]
    ids = set(re.findall(r'TRAVEX_X86_ID\((\w+),', open(ids_def).read()))
    cells = {name: {} for name in TABLES}
    singles = {}
    byte_tables = {}
    x87_names = [None] * 512
    # Four columns of 64: no prefix, 66, F3, F2.
    group10_names = [None] * 256
    lines = [(listing, number, line) for listing in listings
             for number, line in enumerate(open(listing), 1)]
    table = None
    for listing, number, line in lines:
        text = line.split('#', 1)[0].strip()
        if not text:
            continue
        try:
            if text.startswith('%x87RegisterNames') or text.startswith('%group10RegisterNames'):
                x87 = text.startswith('%x87')
                names = x87_names if x87 else group10_names
                for word in text.split()[1:]:
                    at, _, name = word.partition('=')
                    column = 0
                    if not x87 and ':' in at:
                        prefix, _, at = at.partition(':')
                        column = {'66': 1, 'F3': 2, 'F2': 3}.get(prefix, -1)
                    index = byte_index('x87' if x87 else 'modrm3', at)
                    if not x87 and not (0 <= column and 0 <= index < 64):
                        raise ListingError('bad register-form name ' + word)
                    index += 64 * column
                    if not 0 <= index < len(names) or not re.fullmatch(r'[a-z][a-z0-9]*', name):
                        raise ListingError('bad register-form name ' + word)
                    names[index] = name
                continue
            if text.startswith('%'):
                words = text[1:].split()
                if words[0] not in BYTE_TABLES or words[0] in byte_tables:
                    raise ListingError('unknown or repeated byte table ' + words[0])
                size, kind = BYTE_TABLES[words[0]]
                bits = [0] * size
                for r in words[1:]:
                    lo, _, hi = r.partition('-')
                    first, last = byte_index(kind, lo), byte_index(kind, hi or lo)
                    if not 0 <= first <= last < size:
                        raise ListingError('bad range ' + r)
                    for b in range(first, last + 1):
                        bits[b] = 1
                byte_tables[words[0]] = bits
                continue
            if text.startswith('@'):
                table = text[1:]
                if table not in TABLES and table != 'single':
                    raise ListingError('unknown table ' + table)
                continue
            if table is None:
                raise ListingError('row before the first table')
            key, body = text.split(None, 1)
            replace = key.startswith('!')
            key = key.lstrip('!')
            if body.startswith('+next='):
                index = cell_index(table, key)
                if index not in cells[table]:
                    raise ListingError('row %s to amend is not listed' % key)
                row = dict(cells[table][index])
                row['next'], row['index'] = parse_next(body.split()[0][len('+next='):])
                if row['next'] in MODRM_ESCAPES:
                    row['modrm'] = 1
                cells[table][index] = row
                continue
            row = parse_row(body, ids)
            row['vex'] = table in VEX_TABLES
            if table in MODRM_TABLES and row['next'] != 0:
                row['modrm'] = 1
            if table == 'single':
                if key not in SINGLES:
                    raise ListingError('unknown single entry ' + key)
                singles[key] = row
                continue
            index = cell_index(table, key)
            if replace != (index in cells[table]):
                raise ListingError(('row %s to replace is not listed' if replace else
                                    'row %s given twice') % key)
            cells[table][index] = row
        except (ListingError, ValueError, KeyError) as error:
            sys.stderr.write('%s:%d: %s\n' % (listing, number, error))
            return 1
    missing = [s for s in SINGLES if s not in singles]
    missing += [b for b in BYTE_TABLES if b not in byte_tables]
    if missing:
        sys.stderr.write('%s: missing single entries %s\n' % (listings[0], ', '.join(missing)))
        return 1
    out = ['// Generated from the x86 opcode listing by gen-x86-tables.py. Do not edit.', '']
    for name, (kinds, sizes) in TABLES.items():
        dims = ''.join('[%d]' % s for s in sizes)
        out.append('const ia32_entry %s%s = %s;' % (name, dims, nested(sizes, cells[name])))
        out.append('')
    for name in SINGLES:
        out.append('const ia32_entry %s = %s;' % (name, render(singles[name])))
    out.append('')
    facts = ['{&%s, %d, %d}' % (name, row['flags'][0], row['flags'][1])
             for name, row in singles.items() if 'flags' in row]
    for name in TABLES:
        for index in sorted(cells[name]):
            if 'flags' in cells[name][index]:
                flags = cells[name][index]['flags']
                cell = name + ''.join('[%d]' % i for i in index)
                facts.append('{&%s, %d, %d}' % (cell, flags[0], flags[1]))
    out.append('const ia32_rowFlags rowFlagFacts[] = {\n%s\n};' %
               ',\n'.join(facts or ['{nullptr, 0, 0}']))
    out.append('const unsigned rowFlagFactCount = %d;' % len(facts))
    out.append('')
    for table, names in (('x87RegisterNames', x87_names), ('group10RegisterNames', group10_names)):
        text = ', '.join('"%s"' % n if n else 'nullptr' for n in names)
        out.append('const char* const %s[%d] = {%s};' % (table, len(names), text))
    for name in BYTE_TABLES:
        bits = byte_tables[name]
        rows = [', '.join(str(b) for b in bits[i:i + 32]) for i in range(0, len(bits), 32)]
        out.append('const unsigned char %s[%d] = {\n%s\n};' % (name, len(bits), ',\n'.join(rows)))
    text = '\n'.join(out) + '\n'
    try:
        if open(output).read() == text:
            return 0
    except OSError:
        pass
    with open(output, 'w') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
