/* The rows of the opcode oracle: one instruction on two constant operands in registers of the
   given kinds. Shared by the C twin (oracle_twin.c), which computes each row's result from the
   rules of the instruction set in plain C, and by the test that runs the same rows in the
   virtual machine and compares the lines. */
#ifndef VESK_ORACLE_ROWS_H
#define VESK_ORACLE_ROWS_H

/* The test passes these numbers straight to the function builder as register kinds, with no
   translation, so each must equal the number the virtual machine uses for that kind. Renumbering
   one here alone would run rows on registers of the wrong kind. They are plain constants because
   the header is compiled as C for the twin and as C++ for the test. */
enum {
    /* Casts pack two kinds into one word, 8 bits apart, so a kind must stay below 256. For
       example, OK_F64 | OK_I64 << 8 is 11 + 5 * 256 = 0x50b; the shift binds tighter than the or,
       so no parentheses are needed. */
    OK_BOOL = 1, OK_I8 = 2, OK_I16 = 3, OK_I32 = 4, OK_I64 = 5, OK_U8 = 6, OK_U16 = 7, OK_U32 = 8, OK_U64 = 9,
    OK_F32 = 10, OK_F64 = 11, OK_PTR = 12
};

/* Rows are initialized by position, so the field order is part of the table's format: x comes
   before c, and swapping the two would still compile. A row has no expected result; that comes
   from the twin's line at the same index. */
struct OracleRow {
    /* Matched by text against the opcode names, so the spelling must be exact. It also picks the
       operand shape in the test: loads first store a into a stack slot and read it back, cast,
       fsqrt and int_to_str take only a, and the others take a and b. */
    const char *op;          /* opcode name */
    /* Registers for a and b are made for every row, even where the instruction ignores b; such
       rows just fill in OK_I64 and 0. */
    unsigned ka, kb, kd;     /* kinds of the registers of a, b and the result */
    /* Raw register contents, not values: a float is given as its bit pattern, and a narrow integer
       may carry stray upper bits on purpose. Dividing 0x1ff by 0x10 in u8 registers must read the
       first operand as 0xff and give 15. */
    unsigned long long a, b; /* the operands' 64 bits */
    /* Handed to the instruction unchanged, so its meaning depends on the opcode: packed kinds for
       a cast, the byte count for load_ptr. */
    unsigned x;              /* the extra word */
    /* Loaded into a register of its own for every row, but only addc is given that register;
       elsewhere it stays 0. */
    unsigned long long c;    /* the carry of addc */
};

/* Results are compared as 16 hex digits, so a NaN result must agree in sign and payload too, not
   just in being NaN. */
#define F64_NAN 0x7ff8000000000000ull
#define F64_INF 0x7ff0000000000000ull
#define F64_NINF 0xfff0000000000000ull
/* Only the sign bit is set. It compares equal to 0 as a float, yet 1.0 divided by it gives
   negative infinity. */
#define F64_NZERO 0x8000000000000000ull
#define F64_ONE 0x3ff0000000000000ull
/* The first double above the i64 range. It still fits u64, so the same operand is out of range for
   one cast and exact for the other. */
#define F64_TWO63 0x43e0000000000000ull /* 2^63 */
/* The first double above the u64 range. */
#define F64_TWO64 0x43f0000000000000ull /* 2^64 */
#define F64_M1 0xbff0000000000000ull    /* -1.0 */
#define F64_2_5 0x4004000000000000ull   /* 2.5 */
/* Casting to an integer drops the fraction toward zero, giving -7 and not -8. */
#define F64_M7_5 0xc01e000000000000ull  /* -7.5 */
/* Too large for i64, but within the range of f32, where the cast only rounds. */
#define F64_BIG 0x44b52d02c7e14af6ull   /* 1e23 */
/* The f32 patterns sit in the low 32 bits of the operand, so their sign is bit 31, not bit 63. */
#define F32_NAN 0x7fc00000ull
#define F32_INF 0x7f800000ull
#define F32_NZERO 0x80000000ull
#define F32_1_5 0x3fc00000ull
#define F32_M2_25 0xc0100000ull
#define F32_BIG 0x5f000000ull /* 2^63 as f32 */
/* Divided by -1 the quotient would be 2^63, which i64 cannot hold and which is undefined in plain
   C. Shifted right by 65, the count wraps to 1, so an i64 gives 0xc000000000000000. */
#define MIN64 0x8000000000000000ull
/* Reads as -1 in an i64 and as 2^64 - 1 in a u64, so "less than 1" holds for two i64 registers and
   fails once either is u64. */
#define ALL 0xffffffffffffffffull

/* A row's position is its identity: both programs print the index, and the test requires equal
   line counts, so twin and test must be built from the same table. Rows that trap may stand
   anywhere, because the test resets the machine after an error. In the i32 division by 0x100000000
   the divisor is nonzero as 64 bits but its low 32 bits are 0, so it counts as a division by zero. */
static const struct OracleRow ORACLE_ROWS[] = {
    /* 64-bit wrap; narrow registers keep their upper bits */
    {"add", OK_I64, OK_I64, OK_I64, 0x7fffffffffffffffull, 1, 0, 0},
    {"add", OK_I32, OK_I32, OK_I32, 0x7fffffff, 1, 0, 0},
    {"add", OK_U8, OK_U8, OK_U8, 0xff, 1, 0, 0},
    {"sub", OK_I64, OK_I64, OK_I64, 0, 1, 0, 0},
    {"sub", OK_U32, OK_U32, OK_U32, 0, 1, 0, 0},
    {"mul", OK_I64, OK_I64, OK_I64, 0x100000001ull, 0x100000001ull, 0, 0},
    {"mul", OK_I16, OK_I16, OK_I16, 0x7fff, 0x7fff, 0, 0},
    /* division on re-extended operands */
    {"div", OK_I64, OK_I64, OK_I64, (unsigned long long)-7, 2, 0, 0},
    {"mod", OK_I64, OK_I64, OK_I64, (unsigned long long)-7, 2, 0, 0},
    {"div", OK_I32, OK_I32, OK_I32, 0x100000010ull, 0xffffffff00000003ull, 0, 0},
    {"mod", OK_I32, OK_I32, OK_I32, 0x1fffffff9ull, 0x4, 0, 0},
    {"div", OK_U8, OK_U8, OK_U8, 0x1ff, 0x10, 0, 0},
    {"div", OK_I8, OK_I8, OK_I8, 0x80, 0xff, 0, 0},
    {"div", OK_U64, OK_I64, OK_U64, ALL, 2, 0, 0},
    {"mod", OK_I64, OK_U64, OK_U64, (unsigned long long)-7, 2, 0, 0},
    {"div", OK_I64, OK_I64, OK_I64, MIN64, ALL, 0, 0},
    {"mod", OK_I64, OK_I64, OK_I64, MIN64, ALL, 0, 0},
    {"div", OK_I64, OK_I64, OK_I64, 5, 0, 0, 0},
    {"mod", OK_U64, OK_U64, OK_U64, 5, 0, 0, 0},
    {"div", OK_I32, OK_I32, OK_I32, 5, 0x100000000ull, 0, 0},
    /* shifts count modulo 64; shr extends by the value's kind */
    {"shl", OK_I64, OK_I64, OK_I64, 3, 0, 0, 0},
    {"shl", OK_I64, OK_I64, OK_I64, 3, 63, 0, 0},
    {"shl", OK_I64, OK_I64, OK_I64, 3, 64, 0, 0},
    {"shl", OK_I64, OK_I64, OK_I64, 3, 65, 0, 0},
    {"shr", OK_I64, OK_I64, OK_I64, MIN64, 63, 0, 0},
    {"shr", OK_U64, OK_I64, OK_U64, MIN64, 63, 0, 0},
    {"shr", OK_I64, OK_I64, OK_I64, MIN64, 65, 0, 0},
    {"shr", OK_U8, OK_I64, OK_U8, 0x80, 1, 0, 0},
    {"shr", OK_I8, OK_I64, OK_I8, 0x80, 1, 0, 0},
    {"shr", OK_I32, OK_I64, OK_I32, 0xfffffff8ull, 1, 0, 0},
    {"shr", OK_U16, OK_I64, OK_U16, 0xf0000ull, 4, 0, 0},
    /* comparisons: re-extended, unsigned when either register is u64 */
    {"cmp_lt", OK_I64, OK_I64, OK_BOOL, ALL, 1, 0, 0},
    {"cmp_lt", OK_U64, OK_I64, OK_BOOL, ALL, 1, 0, 0},
    {"cmp_lt", OK_I64, OK_U64, OK_BOOL, ALL, 1, 0, 0},
    {"cmp_lt", OK_I32, OK_I32, OK_BOOL, 0xffffffffull, 1, 0, 0},
    {"cmp_eq", OK_I8, OK_I8, OK_BOOL, 0x1ff, 0xff, 0, 0},
    {"cmp_ge", OK_U32, OK_U32, OK_BOOL, 0x180000000ull, 0x80000000ull, 0, 0},
    {"cmp_gt", OK_I64, OK_I64, OK_BOOL, 2, 1, 0, 0},
    {"cmp_le", OK_U16, OK_U16, OK_BOOL, 0x10001, 2, 0, 0},
    {"cmp_ne", OK_I64, OK_I64, OK_BOOL, 4, 4, 0, 0},
    /* floating point: NaN, infinities, signed zeros */
    {"add", OK_F64, OK_F64, OK_F64, F64_2_5, F64_M7_5, 0, 0},
    {"sub", OK_F64, OK_F64, OK_F64, F64_INF, F64_INF, 0, 0},
    {"mul", OK_F64, OK_F64, OK_F64, F64_NZERO, F64_2_5, 0, 0},
    {"div", OK_F64, OK_F64, OK_F64, F64_ONE, F64_NZERO, 0, 0},
    {"div", OK_F64, OK_F64, OK_F64, 0, 0, 0, 0},
    {"mod", OK_F64, OK_F64, OK_F64, F64_M7_5, F64_2_5, 0, 0},
    {"mod", OK_F64, OK_F64, OK_F64, F64_2_5, F64_INF, 0, 0},
    {"mod", OK_F64, OK_F64, OK_F64, F64_INF, F64_2_5, 0, 0},
    {"mod", OK_F64, OK_F64, OK_F64, F64_2_5, 0, 0, 0},
    {"add", OK_F32, OK_F32, OK_F32, F32_1_5, F32_M2_25, 0, 0},
    {"mul", OK_F32, OK_F32, OK_F32, F32_INF, 0, 0, 0},
    {"div", OK_F32, OK_F32, OK_F32, F32_1_5, F32_NZERO, 0, 0},
    {"mod", OK_F32, OK_F32, OK_F32, F32_M2_25, F32_1_5, 0, 0},
    {"sub", OK_I64, OK_F64, OK_F64, F64_ONE, F64_2_5, 0, 0},
    {"cmp_eq", OK_F64, OK_F64, OK_BOOL, 0, F64_NZERO, 0, 0},
    {"cmp_ne", OK_F64, OK_F64, OK_BOOL, F64_NAN, F64_NAN, 0, 0},
    {"cmp_eq", OK_F64, OK_F64, OK_BOOL, F64_NAN, F64_NAN, 0, 0},
    {"cmp_lt", OK_F64, OK_F64, OK_BOOL, F64_NAN, F64_ONE, 0, 0},
    {"cmp_ge", OK_F64, OK_F64, OK_BOOL, F64_ONE, F64_NAN, 0, 0},
    {"cmp_le", OK_F64, OK_F64, OK_BOOL, F64_NINF, F64_INF, 0, 0},
    {"cmp_gt", OK_F32, OK_F32, OK_BOOL, F32_1_5, F32_M2_25, 0, 0},
    {"cmp_ne", OK_F32, OK_F32, OK_BOOL, F32_NAN, F32_NAN, 0, 0},
    {"cmp_eq", OK_F32, OK_F32, OK_BOOL, 0, F32_NZERO, 0, 0},
    /* casts: x is the source kind | the target kind << 8 */
    {"cast", OK_F64, OK_I64, OK_I64, F64_M7_5, 0, OK_F64 | OK_I64 << 8, 0},
    {"cast", OK_F64, OK_I64, OK_I64, F64_BIG, 0, OK_F64 | OK_I64 << 8, 0},
    {"cast", OK_F64, OK_I64, OK_I64, F64_NAN, 0, OK_F64 | OK_I64 << 8, 0},
    {"cast", OK_F64, OK_I64, OK_I64, F64_TWO63, 0, OK_F64 | OK_I64 << 8, 0},
    {"cast", OK_F64, OK_I64, OK_U64, F64_TWO63, 0, OK_F64 | OK_U64 << 8, 0},
    {"cast", OK_F64, OK_I64, OK_U64, F64_M1, 0, OK_F64 | OK_U64 << 8, 0},
    {"cast", OK_F64, OK_I64, OK_U64, F64_TWO64, 0, OK_F64 | OK_U64 << 8, 0},
    {"cast", OK_F64, OK_I64, OK_I8, F64_M7_5, 0, OK_F64 | OK_I8 << 8, 0},
    {"cast", OK_F32, OK_I64, OK_I32, F32_M2_25, 0, OK_F32 | OK_I32 << 8, 0},
    {"cast", OK_F32, OK_I64, OK_U64, F32_BIG, 0, OK_F32 | OK_U64 << 8, 0},
    {"cast", OK_F32, OK_I64, OK_F64, F32_1_5, 0, OK_F32 | OK_F64 << 8, 0},
    {"cast", OK_F64, OK_I64, OK_F32, F64_BIG, 0, OK_F64 | OK_F32 << 8, 0},
    {"cast", OK_I64, OK_I64, OK_F64, ALL, 0, OK_I64 | OK_F64 << 8, 0},
    {"cast", OK_U64, OK_I64, OK_F64, ALL, 0, OK_U64 | OK_F64 << 8, 0},
    {"cast", OK_U64, OK_I64, OK_F32, 0x8000000000000001ull, 0, OK_U64 | OK_F32 << 8, 0},
    {"cast", OK_I32, OK_I64, OK_F64, 0xffffffffull, 0, OK_I32 | OK_F64 << 8, 0},
    {"cast", OK_I64, OK_I64, OK_I8, 0x1ff, 0, OK_I64 | OK_I8 << 8, 0},
    {"cast", OK_I64, OK_I64, OK_U16, 0xfffff, 0, OK_I64 | OK_U16 << 8, 0},
    {"cast", OK_I32, OK_I64, OK_I64, 0x1fffffffeull, 0, OK_I32 | OK_I64 << 8, 0},
    {"cast", OK_U32, OK_I64, OK_I64, 0x1fffffffeull, 0, OK_U32 | OK_I64 << 8, 0},
    {"cast", OK_I8, OK_I64, OK_U64, 0x80, 0, OK_I8 | OK_U64 << 8, 0},
    {"cast", OK_I64, OK_I64, OK_I64, MIN64, 0, OK_I64 | OK_I64 << 8, 0},
    /* the casts that run as a move or a mask: widths, both signs, pointers and bool */
    {"cast", OK_I64, OK_I64, OK_U8, 0x1ff, 0, OK_I64 | OK_U8 << 8, 0},
    {"cast", OK_U64, OK_I64, OK_U32, ALL, 0, OK_U64 | OK_U32 << 8, 0},
    {"cast", OK_U16, OK_I64, OK_U64, 0x12345ull, 0, OK_U16 | OK_U64 << 8, 0},
    {"cast", OK_U8, OK_I64, OK_I32, 0x1ff, 0, OK_U8 | OK_I32 << 8, 0},
    {"cast", OK_I16, OK_I64, OK_U16, 0xffff8001ull, 0, OK_I16 | OK_U16 << 8, 0},
    {"cast", OK_U64, OK_I64, OK_I64, ALL, 0, OK_U64 | OK_I64 << 8, 0},
    {"cast", OK_I64, OK_I64, OK_PTR, 0x123456789abcdef0ull, 0, OK_I64 | OK_PTR << 8, 0},
    {"cast", OK_PTR, OK_I64, OK_U32, 0x123456789abcdef0ull, 0, OK_PTR | OK_U32 << 8, 0},
    {"cast", OK_BOOL, OK_I64, OK_I64, 1, 0, OK_BOOL | OK_I64 << 8, 0},
    {"cast", OK_PTR, OK_I64, OK_I8, 0x1ff, 0, OK_PTR | OK_I8 << 8, 0},
    {"cast", OK_BOOL, OK_I64, OK_F64, 1, 0, OK_BOOL | OK_F64 << 8, 0},
    {"cast", OK_U8, OK_I64, OK_F32, 0x1ff, 0, OK_U8 | OK_F32 << 8, 0},
    {"cast", OK_I16, OK_I64, OK_F64, 0x18000, 0, OK_I16 | OK_F64 << 8, 0},
    /* the rest of the integer helpers */
    {"mulhi", OK_I64, OK_I64, OK_I64, ALL, ALL, 0, 0},
    {"mulhi", OK_I64, OK_I64, OK_I64, ALL, ALL, 1, 0},
    {"mulhi", OK_I64, OK_I64, OK_I64, MIN64, 3, 0, 0},
    {"addc", OK_U64, OK_U64, OK_U64, ALL, 0, 0, 1},
    {"addc", OK_U64, OK_U64, OK_U64, ALL, 0, 2, 1},
    {"addc", OK_U64, OK_U64, OK_U64, ALL, 1, 2, 0},
    {"addc", OK_U64, OK_U64, OK_U64, 5, 5, 1, 1},
    {"addc", OK_U64, OK_U64, OK_U64, 5, 5, 3, 1},
    {"addc", OK_U64, OK_U64, OK_U64, 5, 4, 3, 1},
    {"fsqrt", OK_F64, OK_I64, OK_F64, F64_2_5, 0, 0, 0},
    {"fsqrt", OK_F64, OK_I64, OK_F64, F64_M1, 0, 0, 0},
    {"fsqrt", OK_F32, OK_I64, OK_F32, F32_1_5, 0, 4, 0},
    {"int_to_str", OK_I64, OK_I64, OK_PTR, ALL, 0, 0, 0},
    {"int_to_str", OK_I64, OK_I64, OK_PTR, ALL, 0, 1, 0},
    {"int_to_str", OK_I64, OK_I64, OK_PTR, MIN64, 0, 2, 0},
    {"int_to_str", OK_I64, OK_I64, OK_PTR, 0, 0, 3, 0},
    /* loads of 1, 2 and 4 bytes: the destination's kind decides the extension */
    {"load_ptr", OK_I64, OK_I64, OK_I64, 0x80808080ull, 0, 1, 0},
    {"load_ptr", OK_I64, OK_I64, OK_I8, 0x80808080ull, 0, 1, 0},
    {"load_ptr", OK_I64, OK_I64, OK_I64, 0x80808080ull, 0, 2, 0},
    {"load_ptr", OK_I64, OK_I64, OK_I16, 0x80808080ull, 0, 2, 0},
    {"load_ptr", OK_I64, OK_I64, OK_I64, 0x80808080ull, 0, 4, 0},
    {"load_ptr", OK_I64, OK_I64, OK_U32, 0x80808080ull, 0, 4, 0},
    {"load_ptr", OK_I64, OK_I64, OK_U8, 0xffffffffffffff90ull, 0, 1, 0},
    {"load_field", OK_I64, OK_I64, OK_I64, 0xffffffff, 0, 0x104, 0},
    {"load_field", OK_I64, OK_I64, OK_I64, 0xffffffff, 0, 4, 0},
    {"load_field", OK_I64, OK_I64, OK_I64, 0x8000, 0, 0x102, 0},
};

#endif
