// Shader emission, the last step of preparing a module: every shader stage function's
// description tree goes through the standard library's emitter, run in a compile-time machine,
// and the GLSL, MSL, layout and SPIR-V texts it answers fill the function's gpu.Shader const.
#pragma once

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"

struct TacModule;
struct Vm;

// The driver program, compiled as "__shader_driver.vesk" against gpu_shader and mem.
extern const char kShaderDriverText[];
inline constexpr u64 kShaderDriverLen = 1283;
inline constexpr char kShaderDriverPath[] = "__shader_driver.vesk";

// Emits every shader of the module whose stage function has a description tree, each on a
// machine of its own run (a trap in one leaves the others emitted). True when the module has
// no shaders or every one was emitted; false after the reports.
bool vesk_shader_emit_module(Arena *arena, AstModule *module, const char *const *include_paths, u32 include_count,
                             DiagFn diag, void *user);

// ---------------------------------------------------------------------------------------------
// The emitter one shader at a time, for the module's emission, its tests and benchmarks

// A compiled driver and the machine it runs in, under the compile-time profile: the sandbox, no
// native library, the compile's fuel for each shader, its memory and depth limits.
struct ShaderEmitter {
    Arena *arena;        // the driver's compile
    TacModule *program;
    u32 entry;           // __shader_drive
    Vm *vm;              // null once a machine could not be made
    void *held[2];       // the last run's tree and answer in the machine, given back by the next
    char trap[401];      // the last trap's text
};

enum ShaderAnswerKind : u8 {
    SHADER_OK = 0,          // texts and lens hold the four texts
    SHADER_ER = 1,          // line, col and message
    SHADER_TRAP = 2,        // the run trapped: message is the machine's text (not terminated)
    SHADER_UNEXPECTED = 3,  // the answer is neither
    SHADER_NO_MACHINE = 4,  // no memory for the tree, or no machine to run it on
};

// What the emitter answered for one tree; the texts lie in the machine's memory until the next
// run or the close.
struct ShaderAnswer {
    u8 kind;                 // ShaderAnswerKind
    const char *texts[4];    // GLSL, MSL, layout, SPIR-V
    u64 lens[4];
    u64 line;
    u64 col;
    const char *message;
    u64 message_len;
};

// Compiles the driver text (normally kShaderDriverText; tests give others) against the include
// paths; false, with the compile's reports, when it did not build or no machine could be made.
bool vesk_shader_emitter_open(ShaderEmitter *em, const char *driver, u64 driver_len, const char *const *include_paths,
                              u32 include_count, DiagFn diag, void *user);
// Runs the emitter on one tree with the compile's fuel, after giving the machine back what the
// last run left in it. A trap destroys the machine and makes a fresh one for the next run.
void vesk_shader_emitter_run(ShaderEmitter *em, const char *tree, u64 len, ShaderAnswer *out);
void vesk_shader_emitter_close(ShaderEmitter *em);

// The report of a trap from the machine's text (trailing line ends dropped, at most 400 bytes
// quoted), into out.
void vesk_shader_trap_message(const char *text, u64 len, char *out, u64 cap);
