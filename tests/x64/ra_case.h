// Register-allocator inputs the tests own: a random generator that keeps the allocator's input
// contract, a text form to paste a failing case into a fixture, and a checker that proves an
// answer valid from the contract alone (its own liveness, loops and a data-flow simulation of
// every register and memory cell). Nothing here calls the allocator but ra_allocate.
#pragma once

#include <string>
#include <vector>

#include "x64/regalloc.h"

// One register class of one function, held in vectors; ra_case_input points an RaInput at it.
struct RaCase {
    u32 value_count = 0;
    std::vector<u32> block_start;  // block count + 1
    std::vector<u32> succ;         // 2 per block
    std::vector<u32> use_start;    // instructions + 1
    std::vector<u32> uses;
    std::vector<u32> def_start;    // instructions + 1
    std::vector<u32> defs;
    std::vector<u8> ins_flags;
    bool has_hint = false;         // hint array present
    std::vector<u32> hint;
    bool has_hint2 = false;        // hint2 array present
    std::vector<i32> hint2;
    bool has_value_flags = false;  // value_flags array present
    std::vector<u8> value_flags;
    bool has_pin = false;          // pin array present
    std::vector<u32> pin;
    u32 reg_count = 0;
    std::vector<u8> callee_saved;
    u8 split_loops = 0;
    u8 relax_callee = 0;
};

// What the checker counted beyond validity: preferences are kept or not, never asserted.
struct RaPrefs {
    u32 pins = 0;        // values with a pin below reg_count that occur
    u32 pins_kept = 0;   // of those, in their pin for their whole life
    u32 hints = 0;       // definitions with a hint or hint2 naming a value
    u32 hints_kept = 0;  // of those, in the hinted value's register at the definition
    u32 spilled = 0;     // queued values in memory for their whole life
    u32 pieces = 0;      // loop pieces over all values
    u32 moves = 0;       // edge moves
};

RaInput ra_case_input(const RaCase &c);
// A planner's allocator input as a case, every array copied (hints, pins and flags included).
RaCase ra_case_of_input(const RaInput &in);
u32 ra_case_ins_count(const RaCase &c);
u32 ra_case_block_count(const RaCase &c);

// A case from a seed: mostly 1-60 values, 1-40 blocks, 1-40 registers, every shape the
// contract allows. The same seed gives the same case on every host.
RaCase ra_case_generate(u64 seed);

// A bounded case from arbitrary bytes, for the fuzzer: reads may come before any write (such a
// value is live on entry, as a parameter is), and hints stand only on copies.
RaCase ra_case_decode(const u8 *data, size_t size);

// The text form and its reader; a read failure names the line.
std::string ra_case_text(const RaCase &c);
bool ra_case_parse(const std::string &text, RaCase *c, std::string *error);

// Checks an answer of ra_allocate on c; empty when valid, else what is wrong. prefs may be null.
std::string ra_check(const RaCase &c, const RaOutput &out, RaPrefs *prefs);
// The answer every early return and every fallback gives: reg all -1, every other array null.
std::string ra_check_gave_up(const RaCase &c, const RaOutput &out);

// Every field of an answer as text, to compare answers.
std::string ra_answer_text(const RaCase &c, const RaOutput &out);

// ra_allocate and ra_check together; empty when the answer is valid.
std::string ra_case_run(const RaCase &c, RaPrefs *prefs);
