/* veskvm100: the embeddable Vesk virtual machine.
 *
 * A host describes a sandbox (a context: the language features its scripts may use, five
 * resource limits, the host modules it offers with their C functions, the standard modules
 * and the directories scripts may import from), seals it, then loads scripts into instances
 * of it, runs them in time slices and serves their calls of its host modules. No script can
 * crash the host or reach what the context does not grant.
 *
 * Conventions:
 * - Every text is a pointer and a signed 64-bit byte length; a length of 0 or less is the empty
 *   text. The library copies what it keeps: the host may free its copies at once.
 * - Results are small integer codes; the details of a failure are read afterwards
 *   (__veskvm_context_fault, __veskvm_diag, __veskvm_error, __veskvm_frame).
 * - A context is created, filled and sealed by one thread; its instances may live on several
 *   threads, each used by one thread at a time.
 * - A null, destroyed or foreign context or instance is refused with the function's failure
 *   code; it is never read.
 * - An instance is busy while it is inside a host call (or has a started entry run, for the
 *   object families): it refuses what would re-enter its virtual machine.
 */
#ifndef VESKVM100_H
#define VESKVM100_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(VESKVM_BUILD)
#define VESKVM_API __declspec(dllexport)
#else
#define VESKVM_API __declspec(dllimport)
#endif
#else
#define VESKVM_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define VESKVM_NORETURN __attribute__((noreturn))
#elif defined(_MSC_VER)
#define VESKVM_NORETURN __declspec(noreturn)
#else
#define VESKVM_NORETURN
#endif

typedef struct VmContext VmContext;
typedef struct VmInstance VmInstance;

/* A spawned component object: generation in the high 32 bits, slot in the low 32. */
typedef uint64_t VmHandle;

/* The five limits of a context, 0 meaning none. What a script meets past each one:
 * "memory limit exceeded", "stack overflow", "iteration limit exceeded" (loop back-edges),
 * "instruction limit exceeded", "string length limit exceeded". */
typedef struct VmLimits {
    int64_t memory;        /* bytes of script heap */
    int64_t call_depth;    /* nested calls */
    int64_t iterations;    /* loop back-edges, counted from the making of the instance's machine */
    int64_t instructions;  /* fuel, counted the same way; also each compile-time run's fuel */
    int64_t string_length; /* bytes of a built string */
} VmLimits;

/* The features a context allows (VmContext flags); a clear bit forbids the feature. */
enum {
    VESKVM_RECORDS = 0x1,     /* struct, tagged union and union declarations */
    VESKVM_ENUMS = 0x2,       /* enum declarations */
    VESKVM_LOOPS = 0x4,       /* loops */
    VESKVM_RECURSION = 0x8,   /* recursion, direct, mutual or through function values */
    VESKVM_ALLOCATION = 0x10, /* allocating and building strings; the modules collections and mem */
    VESKVM_DEFER = 0x20,      /* defer and errdefer */
    VESKVM_REGIONS = 0x40,    /* regions other than the code region */
    VESKVM_COMPTIME = 0x80,   /* compile-time code (@vesk, @emit, @embed) */
    VESKVM_POINTERS = 0x200,  /* pointers and taking an address */
    VESKVM_ASM = 0x400,       /* inline assembly */
    VESKVM_THREADS = 0x800,   /* threads: a context with this bit cannot be sealed */
    VESKVM_FOREIGN = 0x1000   /* @link and extern functions (native libraries) */
};

/* What the host as a whole allows: flags, and for each limit the most a context may ask
 * (0: anything). The first 12 bytes are not read. */
typedef struct VmPermit {
    uint8_t reserved[12];
    uint32_t flags;
    VmLimits limits;
} VmPermit;

/* Results of __veskvm_context_seal. */
enum {
    VESKVM_SEALED = 0,
    VESKVM_SEAL_PERMIT = 1,      /* the context asks for more than the permit allows */
    VESKVM_SEAL_DUPLICATE = 2,   /* two host modules have the same name (fault: the later one) */
    VESKVM_SEAL_NO_STDLIB = 3,   /* standard modules allowed, no standard library directory */
    VESKVM_SEAL_NOT_A_DIR = 4,   /* fault: the directory that is not one */
    VESKVM_SEAL_THREADS = 5,     /* the threads flag is set */
    VESKVM_SEAL_SOURCES = 6      /* fault: "<module>\n<message>" */
};

/* A host function: its arguments as 64-bit words (a string parameter of a directly declared
 * function as two words, text pointer and length; a function whose values cross as slot arrays
 * gets its integer slots followed by a pointer and a length per string slot), and zeroed result
 * words: word 0 (and 1) a direct call's value, then for a slot-array function its result slots.
 * Result word 6 set to 1 with word 7 a NUL-terminated message traps the script with it. String
 * results are handed over with __veskvm_return_string. */
typedef void (*HostFn)(const int64_t *arguments, int64_t *results);

/* Asked for a module a script imports by a bare name: non-zero when the host has it, its text
 * handed over during the call with __veskvm_return_string (none: the empty text). */
typedef int64_t (*HostReadFn)(uint64_t reader_user, uint64_t instance_user, const char *name, uint32_t name_len);

/* The host's allocator for an instance's virtual machines (both or neither are used). */
typedef void *(*HostAllocateFn)(uint64_t allocate_user, uint64_t shared, uint64_t size, uint64_t alignment);
typedef void (*HostFreeFn)(uint64_t free_user, uint64_t shared, void *block, uint64_t size);

/* One serial operation of a save or restore (words a call does not use are 0). */
typedef struct SerialRecord {
    const char *name;
    int64_t name_len;
    int64_t a;
    int64_t b;
    int64_t out;
} SerialRecord;
typedef int64_t (*SerialFn)(uint64_t user, int64_t op, const SerialRecord *record);

/* Results of __veskvm_instance_start, __veskvm_instance_run and the error classes. */
enum {
    VESKVM_STARTED = 0,
    VESKVM_START_NO_PROGRAM = 1, /* no program loaded, or the machine cannot be made */
    VESKVM_START_NO_ENTRY = 2,   /* the root module has no function of that name with a body */
    VESKVM_START_SIGNATURE = 3   /* the entry takes parameters, or returns other than nothing or i32 */
};
enum {
    VESKVM_RUN_NOTHING = 0,   /* inside a host call, or no started run */
    VESKVM_RUN_SUSPENDED = 1, /* the time budget ran out: run again to go on */
    VESKVM_RUN_PARKED = 2,    /* a host function parked the script */
    VESKVM_RUN_FINISHED = 3,
    VESKVM_RUN_ERROR = 4
};
enum {
    VESKVM_ERROR_OTHER = 1,
    VESKVM_ERROR_ITERATIONS = 2,
    VESKVM_ERROR_INSTRUCTIONS = 3,
    VESKVM_ERROR_MEMORY = 4,
    VESKVM_ERROR_STACK = 5,
    VESKVM_ERROR_STRING = 6,
    VESKVM_ERROR_HOST = 7,
    VESKVM_ERROR_TIME = 8
};

/* Diagnostic stages of a load (__veskvm_diag, what 2, word 0). */
enum {
    VESKVM_STAGE_PARSE = 1,   /* the root script's parse */
    VESKVM_STAGE_COMPILE = 2, /* the rest of the compile */
    VESKVM_STAGE_REFUSED = 3, /* a feature the context does not allow */
    VESKVM_STAGE_IMPORT = 4   /* an import the context does not allow */
};

/* Contexts */
VESKVM_API VmContext *__veskvm_context_create(const char *name, int64_t name_len, uint32_t flags, const VmLimits *limits);
VESKVM_API int64_t __veskvm_context_add_host(VmContext *context, const char *name, int64_t name_len, const char *iface,
                                             int64_t iface_len);
VESKVM_API void __veskvm_context_add_entry(VmContext *context, int64_t module, const char *name, int64_t name_len,
                                           HostFn fn);
VESKVM_API void __veskvm_context_add_module(VmContext *context, const char *name, int64_t name_len);
VESKVM_API void __veskvm_context_add_search(VmContext *context, const char *dir, int64_t dir_len);
VESKVM_API void __veskvm_context_set_stdlib(VmContext *context, const char *dir, int64_t dir_len, int64_t relative_imports);
VESKVM_API int64_t __veskvm_context_seal(VmContext *context, const VmPermit *permit);
VESKVM_API const char *__veskvm_context_fault(VmContext *context, uint64_t *len);
VESKVM_API uint64_t __veskvm_context_live(VmContext *context);
VESKVM_API void __veskvm_context_destroy(VmContext *context);

/* Instances */
VESKVM_API VmInstance *__veskvm_instance_create(VmContext *context, uint64_t user, HostReadFn reader, uint64_t reader_user);
VESKVM_API void __veskvm_instance_allocator(VmInstance *instance, HostAllocateFn allocate, uint64_t allocate_user,
                                            HostFreeFn free_fn, uint64_t free_user, uint64_t shared);
VESKVM_API int64_t __veskvm_instance_load(VmInstance *instance, const char *text, int64_t text_len, const char *name,
                                          int64_t name_len);
VESKVM_API uint32_t __veskvm_diag_count(VmInstance *instance);
VESKVM_API const char *__veskvm_diag(VmInstance *instance, int64_t index, int64_t what, int64_t *out);
VESKVM_API int64_t __veskvm_instance_start(VmInstance *instance, const char *name, uint32_t name_len);
VESKVM_API int64_t __veskvm_instance_run(VmInstance *instance, int64_t budget_us);
VESKVM_API int64_t __veskvm_exit_code(VmInstance *instance);
VESKVM_API const char *__veskvm_error(VmInstance *instance, int64_t what, int64_t *out);
VESKVM_API const char *__veskvm_frame(VmInstance *instance, int64_t index, int64_t what, int64_t *out);
VESKVM_API void __veskvm_instance_reset(VmInstance *instance);
VESKVM_API uint64_t __veskvm_instance_user(VmInstance *instance);
VESKVM_API const void *__veskvm_debug_program(VmInstance *instance);
VESKVM_API void __veskvm_instance_destroy(VmInstance *instance);

/* Inside host code */
VESKVM_API uint64_t __veskvm_caller(uint64_t *has_caller);
VESKVM_API int64_t __veskvm_park(void);
VESKVM_API int64_t __veskvm_in_host_call(void);
VESKVM_API VESKVM_NORETURN void __veskvm_host_trap(const char *message, uint32_t len);
VESKVM_API void __veskvm_return_string(const char *text, int64_t len);

/* Component objects and dispatch */
VESKVM_API int64_t __veskvm_spawn(VmInstance *instance, const char *component, uint32_t len);
VESKVM_API void __veskvm_despawn(VmInstance *instance, VmHandle handle);
VESKVM_API const char *__veskvm_type_of(VmInstance *instance, VmHandle handle, uint64_t *len);
VESKVM_API int64_t __veskvm_dispatch(VmInstance *instance, VmHandle handle, const char *handler, uint32_t len,
                                     const char *kinds, uint64_t kind_count, const int64_t *values);
VESKVM_API int64_t __veskvm_dispatch_result(VmInstance *instance);
VESKVM_API const char *__veskvm_dispatch_string(VmInstance *instance, uint64_t *len);
VESKVM_API int64_t __veskvm_dispatch_crashed(VmInstance *instance);
VESKVM_API void __veskvm_dispatch_arg(const char *text, int64_t len);
VESKVM_API int64_t __veskvm_dispatch_flat(VmInstance *instance, VmHandle handle, const char *handler, uint32_t len,
                                          const int64_t *slots, int64_t slot_count, int64_t string_count, int64_t *out,
                                          int64_t out_slots, int64_t out_strings);
VESKVM_API void __veskvm_set_dispatch_budget(VmInstance *instance, int64_t budget_us);

/* Save and restore */
VESKVM_API int64_t __veskvm_save(VmInstance *instance, VmHandle handle, uint64_t user, SerialFn fn);
VESKVM_API int64_t __veskvm_restore(VmInstance *instance, uint64_t user, SerialFn fn);

/* Views */
VESKVM_API int64_t __veskvm_view_build(VmInstance *instance, VmHandle handle, const char *module, int64_t module_len,
                                       const char *widgets, int64_t widgets_len);
VESKVM_API uint64_t __veskvm_view_count(VmInstance *instance);
VESKVM_API const int64_t *__veskvm_view_node(VmInstance *instance, uint64_t index, int64_t *out);
VESKVM_API int64_t __veskvm_view_handler(VmInstance *instance, VmHandle handle, uint64_t node, const char *widget,
                                         int64_t widget_len, const char *event, int64_t event_len);

#ifdef __cplusplus
}
#endif

#endif
