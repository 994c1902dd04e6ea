// Opcode semantics against a C twin: every row of oracle_rows.h runs as one instruction in the
// virtual machine, and the line it gives must equal the line the gcc-compiled twin computes for
// the same row with C's own arithmetic and the processor's conversions.
#include <gtest/gtest.h>

#include <cinttypes>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tac/tac_build.h"
#include "oracle_rows.h"
#include "vm/vm.h"

namespace {

u32 opcode(const char *name) {
    for (u32 op = 0; op < kTacOpCount; op++)
        if (std::strcmp(tac_opcode_name(op), name) == 0) return op;
    return kTacOpCount;
}

// The row as a function of the module: the operands in registers of their kinds, the
// instruction, the result returned.
u32 build_row(TacModule *m, const OracleRow &row) {
    TacFnBuilder b = tac_build_fn(m, "row", 0);
    u32 ra = b.reg(row.ka), rb = b.reg(row.kb), rd = b.reg(row.kd), rp = b.reg(RT_PTR), rc = b.reg();
    b.emit(TAC_CONST_INT, ra, tac_imm(i64(row.a)), tac_none());
    b.emit(TAC_CONST_INT, rb, tac_imm(i64(row.b)), tac_none());
    b.emit(TAC_CONST_INT, rc, tac_imm(i64(row.c)), tac_none());
    u32 op = opcode(row.op);
    if (op == TAC_LOAD_PTR || op == TAC_LOAD_FIELD) {
        b.emit(TAC_ALLOCA, rp, tac_imm(16), tac_none());
        b.emit(TAC_STORE_PTR, kTacNoReg, tac_reg(rp), tac_reg(ra), 8);
        b.emit(op, rd, tac_reg(rp), op == TAC_LOAD_FIELD ? tac_imm(0) : tac_none(), row.x);
    } else if (op == TAC_CAST || op == TAC_FSQRT || op == TAC_INT_TO_STR) {
        b.emit(op, rd, tac_reg(ra), tac_none(), row.x);
    } else {
        b.emit(op, rd, tac_reg(ra), tac_reg(rb), row.x, op == TAC_ADDC ? rc : 0);
    }
    b.ret(rd);
    return b.fn;
}

std::string vm_line(Vm *vm, u32 fn, const OracleRow &row, u32 index) {
    u64 v = vesk_vm_call(vm, fn, nullptr, 0);
    char line[160];
    if (vm->error) {
        std::string text = vm->error;
        size_t at = text.find(" at ");
        std::string message = text.substr(6, at == std::string::npos ? std::string::npos : at - 6);
        vesk_vm_reset(vm);
        return std::to_string(index) + " trap " + message;
    }
    if (std::strcmp(row.op, "int_to_str") == 0) {
        const u64 *s = reinterpret_cast<const u64 *>(v);
        std::string text(reinterpret_cast<const char *>(s[0]), s[1]);
        vesk_vm_string_drop(vm, const_cast<u64 *>(s));
        return std::to_string(index) + " s " + text;
    }
    std::snprintf(line, sizeof line, "%u %016" PRIx64, index, v);
    return line;
}

TEST(VmOracle, EveryRowAgreesWithTheCTwin) {
    std::FILE *p = popen(VESK_VM_TWIN, "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> twin;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) twin.emplace_back(buf, std::strcspn(buf, "\n"));
    ASSERT_EQ(pclose(p), 0);

    const u32 n = sizeof ORACLE_ROWS / sizeof ORACLE_ROWS[0];
    ASSERT_EQ(twin.size(), n);
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_module_create(arena);
    std::vector<u32> fns;
    for (const OracleRow &row : ORACLE_ROWS) fns.push_back(build_row(m, row));
    Vm *vm = vesk_vm_create(m, nullptr);
    ASSERT_NE(vm, nullptr);
    for (u32 i = 0; i < n; i++) {
        const OracleRow &row = ORACLE_ROWS[i];
        EXPECT_EQ(vm_line(vm, fns[i], row, i), twin[i]) << row.op << " kinds " << row.ka << "," << row.kb << "->" << row.kd
                                                         << " x=" << row.x;
    }
    vesk_vm_destroy(vm);
    vesk_arena_destroy(arena);
}

}  // namespace
