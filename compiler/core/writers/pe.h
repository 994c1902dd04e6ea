// The PE32+ writers: the Windows executable and the UEFI application, and the pieces they lay
// out the same way: the import table with its address table, the base relocation blocks of the
// absolute addresses stored in string data, and the x64 unwind data with its ".pdata" entries.
#pragma once

#include "tac/native_image.h"

struct ProgramInfo;

// One icon file as read.
struct PeIconFile {
    const u8 *bytes;
    u32 len;
};

// What a win64 build adds to its image; the driver owns the memory it points to.
struct PeResources {
    const PeIconFile *icons;  // the .ico files; only the first is used
    u32 icon_count;           // 0 or 1
    u8 windowed;              // the windows GUI subsystem; the stub calls __vesk_windowed_init first
    const u8 *version;        // a whole VS_VERSION_INFO block, or null
    u32 version_len;
    u16 lcid;                 // the version block's language
};

// The most images of an icon file an executable carries: a build refuses a file of more.
inline constexpr u32 kPeIconImagesMax = 16;
// The images an .ico file lists (*listed; 0 for null or fewer than 6 bytes), and the return
// value: how many of those have a directory entry inside the file whose image lies inside it
// too (size and offset summed in 64 bits).
u32 pe64_ico_images(const u8 *bytes, u32 len, u32 *listed);
// The VS_VERSION_INFO block of the program information for the output path, file type 2 for a
// DLL; heap bytes the caller frees (null without memory), their length and language (1033
// unless the information's language has an LCID).
u8 *pe64_version_resource(const ProgramInfo *info, const char *output, bool dll, u32 *len, u16 *lcid);
// The content of the ".rsrc" section at the RVA: the first icon file's images (at most 16, each
// range checked against the file again) with their group directory, then the version block;
// heap bytes the caller frees, or null (size 0) when there is nothing to put in it.
u8 *rsrc_build(const PeResources *res, u32 rva, u32 *size);

inline constexpr u64 kPeImageBase = 0x140000000ull;
inline constexpr u32 kPeMaxLibraries = 64;

// One imported function: its name, its TAC function index (-1 for one the writer adds on its
// own) and, once laid out, the RVA of its import address table slot.
struct PeImportFn {
    const char *name;
    u32 name_len;
    i32 function_index;
    u32 slot_rva;
};

struct PeImportLib {
    const char *name;  // the DLL file name, borrowed
    u32 name_len;
    PeImportFn *fns;
    u32 count;
    u32 cap;
};

// The imports by DLL, each DLL in the order of its first use and each function in the order
// of its first use within its DLL; names compare byte for byte.
struct PeImportTable {
    PeImportLib libs[kPeMaxLibraries];
    u32 lib_count;
    u32 total;
    Arena *arena;
};

// Adds a function (a second one of the same name in the same DLL adds nothing but may take the
// index); false for a 65th DLL or when the arena refuses.
bool it_add(PeImportTable *t, const char *lib, u32 lib_len, const char *name, u32 name_len, i32 function_index);
// The bytes of the import area: descriptors, lookup tables, the address table, hint/name
// entries and DLL names (one zero descriptor without imports).
u32 it_area_size(const PeImportTable *t);
// Assigns every slot RVA for an area at rva and, when out is given, writes the area there;
// *iat_off and *iat_size receive the address table's place in the area.
void it_write(PeImportTable *t, u32 rva, u8 *out, u32 *iat_off, u32 *iat_size);
// The slot RVA of the import whose extern is TAC function fn; failing that, of the function of
// the same name in the same DLL (a second declaration of one import); 0 for none.
u32 it_slot_of(const PeImportTable *t, const NativeImage *img, u32 fn);

// The size of the base relocation blocks of the image's string relocations, 0 for none; with
// out given, the blocks are written there. string_offs are from the start of ".rdata" (at
// rdata_rva). False with the reason in *error when the arena refuses.
bool pe_str_relocs(const NativeImage *img, const u32 *string_offs, u32 rdata_rva, u8 *out, u32 *size, Arena *arena,
                   const char **error);

// The 12-byte default unwind block of a function with the frame push rbp; mov rbp, rsp;
// sub rsp, F (its frame_size).
void pe_default_unwind(u8 out[12], u32 frame_size);
// The unwind block of a function: its own bytes, else the default; its length.
u32 pe_unwind_len(const NativeFn &f);
void pe_write_unwind(u8 *out, const NativeFn &f);
// The start stub's blocks: the executable's 8 bytes and the UEFI application's 64.
inline constexpr u8 kPeStubUnwind[8] = {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00};
void pe_write_efi_stub_unwind(u8 out[64]);

// The stub area sizes: the executable's (5n + 64) and the UEFI application's (5n + 272),
// each rounded up to 16, for n initialiser calls.
inline u32 pe_stub_size(u32 n, bool efi) { return ((efi ? 272u : 64u) + 5u * n + 15u) & ~15u; }
// The executable's start stub into a stub area filled with 0xCC: sub rsp, 0x28; the calls of
// the initialisers and of main; mov ecx, eax; call [ExitProcess]; int3. RVAs throughout.
void build_entry_stub(u8 *stub, u32 main_rva, const u32 *init_rvas, u32 n, u32 exit_slot_rva);
// The UEFI application's: every callee-saved register saved, the image handle and system table
// kept across the initialisers and passed to efi_main, whose result goes back to the firmware.
void build_efi_stub(u8 *stub, u32 main_rva, const u32 *init_rvas, u32 n);

// A PE32+ image: mode 0 a Windows executable (resources may be null), mode 1 a UEFI
// application (no imports, no resources), mode 2 a DLL named dll_name (the part after its last
// separator; "vesk.dll" when empty) exporting its export functions. On failure the bytes are
// null and error says why (null for a missing entry function).
EmitOutput pe64_emit_image(Arena *arena, NativeImage *img, const PeResources *resources, u8 mode,
                           const char *dll_name = nullptr);
inline EmitOutput pe64_emit(Arena *arena, NativeImage *img) { return pe64_emit_image(arena, img, nullptr, 0); }
inline EmitOutput pe64_emit_efi(Arena *arena, NativeImage *img) { return pe64_emit_image(arena, img, nullptr, 1); }
inline EmitOutput pe64_emit_dll(Arena *arena, NativeImage *img, const char *name, const PeResources *resources) {
    return pe64_emit_image(arena, img, resources, 2, name);
}
// The DLL's entry stub: on the process attach (reason 1) the initialisers, and 1 for every reason.
void build_dll_stub(u8 *stub, const u32 *init_rvas, u32 n);
