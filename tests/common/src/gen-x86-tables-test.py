#!/usr/bin/env python3
"""Checks the opcode-listing generator: rows render as the decoder expects, unlisted cells
are illegal, and faulty listings are refused with the line at fault.

Usage: gen-x86-tables-test.py GENERATOR IDS_DEF"""

import os
import subprocess
import sys
import tempfile

GENERATOR, IDS_DEF = sys.argv[1:3]

SINGLES = """@single
invalid    illegal modrm=1
seg_mov    mov Ev,Sw [5]
movsxd     movsxd Gv,Ed [5]
xabortRow  xabort Ib [1] modrm=1
group10Register No_Entry - [0] modrm=1
fpuGeneric fp_generic - [0] modrm=1
group10Register66 No_Entry - [0] modrm=1
group10RegisterF3 No_Entry - [0] modrm=1
group10RegisterF2 No_Entry - [0] modrm=1
fpuGenericDB fp_generic - [0] modrm=1
%sse_prefix 10-17
%sse_prefix_bis 00
%sse_prefix_ter 08
%gap_initial_bytes 55
%x87RegisterGeneric D9E1
%x87RegisterIllegal D9D1-D9D7
%group10RegisterForms C1 F8-FF
%vexWMapEvexOnly 1
%vexWMapVexOnly 2
%vexWMapPP66 100-151
%sseMapBisVexMode64 71
"""

failures = []


def generate(listing):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'listing.txt')
        out = os.path.join(tmp, 'out.inc')
        with open(src, 'w') as f:
            f.write(listing)
        run = subprocess.run([sys.executable, GENERATOR, src, IDS_DEF, out],
                             capture_output=True, text=True)
        text = open(out).read() if run.returncode == 0 else ''
        return run.returncode, run.stderr, text


def expect(condition, what):
    if not condition:
        failures.append(what)


# Rows render field by field; the ModR/M flag follows the operands; groups imply ModR/M.
code, err, out = generate("""@oneByteMap
00 add Eb,Gb [6]
04 add AL,Ib [6]
0F -> twoByteMap
70 jo Jb [1] type=IS_JCC|REL_B
80 -> groupMap:0
A4 movsb Yb,Xb [5,25]
C1 No_Entry Ev,Ib [6] next=groupMap:4
@groupMap
4/4 shl_sal
@fpuMap
D9/reg/0 fld ST0,Esr [5]
""" + SINGLES)
expect(code == 0, 'a valid listing is accepted: ' + err)
rows = [
    '{e_add, t_done, 0, 1, {{am_E, op_b}, {am_G, op_b}, {0, 0}}, {0, 0}, 0, 6, 0, nullptr}',
    '{e_add, t_done, 0, 0, {{am_reg, r_AL}, {am_I, op_b}, {0, 0}}, {0, 0}, 0, 6, 0, nullptr}',
    '{No_Entry, t_twoByteMap, 0, 0, {{0, 0}, {0, 0}, {0, 0}}, {0, 0}, 0, 0, 0, nullptr}',
    '{e_jo, t_done, 0, 0, {{am_J, op_b}, {0, 0}, {0, 0}}, {0, 0}, IS_JCC | REL_B, 1, 0, nullptr}',
    '{No_Entry, t_groupMap, 0, 1, {{0, 0}, {0, 0}, {0, 0}}, {0, 0}, 0, 0, 0, nullptr}',
    '{e_movsb, t_done, 0, 0, {{am_Y, op_b}, {am_X, op_b}, {0, 0}}, {0, 0}, 0, 5 | (25 << 17), 0, nullptr}',
    '{No_Entry, t_groupMap, 4, 1, {{am_E, op_v}, {am_I, op_b}, {0, 0}}, {0, 0}, 0, 6, 0, nullptr}',
    '{e_shl_sal, t_done, 0, 1, {{0, 0}, {0, 0}, {0, 0}}, {0, 0}, 0, 0, 0, nullptr}',
    '{e_fld, t_done, 0, 1, {{am_reg, r_ST0}, {am_E, op_fs}, {0, 0}}, {0, 0}, 0, 5, 0, nullptr}',
]
for row in rows:
    expect(row in out, 'rendered row ' + row)
# A row may carry its own mnemonic; the register forms named by their ModR/M byte get theirs.
code, err, out2 = generate('@oneByteMap\n90 nop - [0] name=pause\n' + SINGLES +
                           '\n%x87RegisterNames D9E1=fabs\n%group10RegisterNames EE=rdpkru F3:EE=clui')
expect(code == 0, 'row names are accepted: ' + err)
expect('{e_nop, t_done, 0, 0, {{0, 0}, {0, 0}, {0, 0}}, {0, 0}, 0, 0, 0, "pause"}' in out2, 'a row name is rendered')
expect('"fabs"' in out2.split('x87RegisterNames[512]', 1)[1].split(';', 1)[0], 'x87 names are written')
group10 = out2.split('group10RegisterNames[256] = {', 1)[1].split('};', 1)[0].split(', ')
expect(group10[0x2E] == '"rdpkru"' and group10[2 * 64 + 0x2E] == '"clui"' and group10[64 + 0x2E] == 'nullptr',
       '0F 01 names are written by prefix column')
code, err, _ = generate('@oneByteMap\n90 nop - [0]\n' + SINGLES + '\n%group10RegisterNames F1:EE=clui')
expect(code != 0 and 'bad register-form name F1:EE=clui' in err, 'an unknown prefix column is refused')
code, err, _ = generate('@oneByteMap\n90 nop - [0] name=Pause\n' + SINGLES)
expect(code != 0 and 'bad name Pause' in err, 'a malformed row name is refused')
one_byte = out.split('const ia32_entry oneByteMap[256] = {', 1)[1].split('};', 1)[0]
expect(one_byte.count('{No_Entry, t_ill, 0, 0,') == 256 - 7, 'unlisted cells are illegal rows')
expect('const unsigned char group10RegisterForms[64]' in out, 'byte tables are written')
tables = out.split('const unsigned char sse_prefix[256] = {', 1)[1].split('};', 1)[0]
values = [int(v) for v in tables.replace('\n', '').split(',')]
expect(values[0x10:0x18] == [1] * 8 and sum(values) == 8, 'byte ranges are inclusive')

# The memory types of VEX and EVEX forms: a fixed 16 bytes, parts of the vector, the doubled
# quadword, one element and the element-wise vector; a suffix that merely starts like one
# is refused.
code, err, out = generate('@sseMapMult\n0/vex3 vbroadcastf128 Vdq,Mo [5]\n'
                          '1/vex3 vpmovzxbw Vdq,Whx [5]\n2/vex3 vpmovzxbd Vdq,Wqx [5]\n'
                          '3/vex3 vpmovzxbq Vdq,Wox [5]\n4/vex3 vmovddup Vdq,Wdup [5]\n'
                          '5/evex vpcompressd Wdqe,Vdq [5]\n6/evex No_Entry Vdq,Hdq,We [8]\n'
                          + SINGLES)
expect(code == 0, 'the VEX memory types are accepted: ' + err)
for ops in ['{am_V, op_dq}, {am_M, op_o}', '{am_V, op_dq}, {am_W, op_hx}',
            '{am_V, op_dq}, {am_W, op_qx}', '{am_V, op_dq}, {am_W, op_ox}',
            '{am_V, op_dq}, {am_W, op_dup}', '{am_W, op_dqe}, {am_V, op_dq}',
            '{am_V, op_dq}, {am_H, op_dq}, {am_W, op_e}']:
    expect(ops in out, 'rendered VEX memory type ' + ops)
code, err, _ = generate('@sseMapMult\n0/vex3 vmovddup Vdq,Wdqx [5]\n' + SINGLES)
expect(code != 0 and ':2: bad operand Wdqx' in err, 'an unknown memory type is refused')

# Flag facts of rows without identity are listed by the row that holds them, in the flag
# table's bit order (OF bit 0 ... CF bit 5, RF bit 10); a row with identity takes its facts
# from the identity.
code, err, out = generate('@sseMapBis\n152/66 No_Entry Gy,Ey [6] flags=cf:cf\n'
                          '152/F3 No_Entry Gy,Ey [6] flags=of:of\n'
                          '153/none No_Entry Ev [2] flags=-:std+rf\n' + SINGLES)
expect(code == 0, 'flag facts are accepted: ' + err)
facts = out.split('const ia32_rowFlags rowFlagFacts[] = {', 1)[-1].split('};', 1)[0]
for fact in ['{&sseMapBis[152][2], 32, 32}', '{&sseMapBis[152][1], 1, 1}',
             '{&sseMapBis[153][0], 0, 1087}']:
    expect(fact in facts, 'flag fact ' + fact)
expect('const unsigned rowFlagFactCount = 3;' in out, 'the facts are counted')

# Faulty listings name the line at fault.
faults = [
    ('@oneByteMap\n00 nosuchthing Eb,Gb [6]\n', ':2: unknown identity'),
    ('@oneByteMap\n00 add Eb,Gb [6]\n00 add Eb,Gb [6]\n', ':3: row 00 given twice'),
    ('@oneByteMap\n00 add Zq,Gb [6]\n', ':2: bad operand Zq'),
    ('@groupMap\n14/0 add Eb,Ib [6]\n', ':2: key 14 out of range'),
    ('@oneByteMap\n00 add Eb,Gb,Ib,Ib [6]\n', ':2: more than three operands'),
    ('@oneByteMap\n00 add Eb,Gb [6] type=IS_FANCY\n', ':2: bad old-type bits'),
    ('@oneByteMap\n00 add Eb,Gb [6] flags=-:std\n', ':2: flags= belongs to rows without identity'),
    ('@oneByteMap\n00 No_Entry Eb,Gb [6] flags=cf\n', ':2: bad flags cf'),
    ('@oneByteMap\n00 No_Entry Eb,Gb [6] flags=-:xf\n', ':2: bad flag xf'),
    ('@nosuchtable\n', ':1: unknown table'),
    ('00 add Eb,Gb [6]\n', ':1: row before the first table'),
]
for listing, message in faults:
    code, err, _ = generate(listing + SINGLES)
    expect(code != 0 and message in err, 'refused: %r gives %r' % (message, err.strip()))
code, err, _ = generate('@oneByteMap\n00 add Eb,Gb [6]\n')
expect(code != 0 and 'missing single entries' in err, 'a listing without its single entries')



# A second listing read after the first amends its rows: +next keeps the row and leads on,
# ! replaces it; amending or replacing a row that is not listed is refused with its line.
def generate_two(first, second):
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for name, text in (('one.txt', first), ('two.txt', second)):
            paths.append(os.path.join(tmp, name))
            with open(paths[-1], 'w') as f:
                f.write(text)
        out = os.path.join(tmp, 'out.inc')
        run = subprocess.run([sys.executable, GENERATOR] + paths + [IDS_DEF, out],
                             capture_output=True, text=True)
        return run.returncode, run.stderr, open(out).read() if run.returncode == 0 else ''


code, err, out = generate_two('@sseMap\n0/none movups Vps,Wps [5]\n@twoByteMap\n6F -> sseMap:47\n'
                              + SINGLES,
                              '@sseMap\n0/none +next=sseMapMult:3\n@twoByteMap\n!6F -> sseVexMult:15\n'
                              '@sseMapMult\n3/vex2 vmovups Vps,Wps [5]\n')
expect(code == 0, 'two listings are read as one: ' + err)
expect('{e_movups, t_sseMapMult, 3, 1, {{am_V, op_ps}, {am_W, op_ps}, {0, 0}}, {0, 0}, 0, 5, 0, nullptr}'
       in out, 'an amended row keeps identity and operands and leads on')
expect('{No_Entry, t_sseVexMult, 15, 0,' in out and '{No_Entry, t_sseMap, 47, 0,' not in out,
       'a replaced row is gone')
for second, message in [('@sseMap\n1/none +next=sseMapMult:3\n', 'two.txt:2: row 1/none to amend'),
                        ('@sseMap\n!1/none movups Vps,Wps [5]\n', 'two.txt:2: row 1/none to replace'),
                        ('@sseMap\n0/none movups Vps,Wps [5]\n', 'two.txt:2: row 0/none given twice')]:
    code, err, _ = generate_two('@sseMap\n0/none movups Vps,Wps [5]\n' + SINGLES, second)
    expect(code != 0 and message in err, 'refused: %r gives %r' % (message, err.strip()))

for f in failures:
    print('FAILED:', f)
sys.exit(1 if failures else 0)
