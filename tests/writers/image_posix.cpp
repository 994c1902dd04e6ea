/*
 * Shared helpers for the writer tests. A test fills an Image, by hand or with program_fixture,
 * emits it through a writer and passes the result to write_output, whose path then goes to outside
 * tools by way of run_command. elf_read takes the file's bytes instead and gives an ElfRead, whose
 * lookups decode from its own copy of them. arena_refusals stands apart: it repeats one emit with
 * growing amounts of memory and reports what went wrong as text, empty when nothing did.
 */
#include "writers/image.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "asm/a64_assemble.h"
#include "host_tools.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// The lowest byte comes first whatever the host's order: 0xD65F03C0 becomes C0 03 5F D6.
std::vector<u8> words_le(const std::vector<u32> &words) {
    std::vector<u8> out;
    for (u32 w : words)
        for (int i = 0; i < 4; i++) out.push_back(u8(w >> (8 * i)));
    return out;
}

// A body that fails to assemble is recorded as a test failure, but the function goes on with
// whatever bytes there are. The search for "ret()" is textual: "br(x16);" loses a final ret word,
// "mov(x0, 1); ret();" keeps its own.
std::vector<u32> a64_code(const char *body) {
    A64Result r = a64_assemble(body);
    EXPECT_TRUE(r.ok) << body << (r.errors.empty() ? r.parse_error : r.errors[0]);
    std::vector<u32> words = a64_words(r.bytes);
    // The implicit ret of a body that does not end in a jump is the caller's to place.
    if (!words.empty() && words.back() == 0xD65F03C0u && std::string(body).find("ret()") == std::string::npos) words.pop_back();
    return words;
}

std::string arena_refusals(const std::function<void(Image &)> &make, const ImageWriter &writer) {
    // An arena of one chunk large enough, so that the bytes the writer takes are its own.
    auto fresh = [](Image &im) {
        // This runs after make, so make must leave nothing in the old arena that the writer will
        // read.
        vesk_arena_destroy(im.arena);
        im.arena = vesk_arena_create(1 << 20);
    };
    std::string whole;
    u64 needed = 0;
    {
        Image im;
        make(im);
        fresh(im);
        ArenaMark mark = vesk_arena_mark(im.arena);
        EmitOutput &out = im.emit(writer);
        if (!out.bytes) return std::string("the writer fails with room enough: ") + (out.error ? out.error : "(no reason)");
        // Counted from the mark, so the figure covers the emit alone; it sets how far the loop
        // below goes.
        needed = vesk_arena_bytes_since(im.arena, mark);
        whole = im.bytes();
    }
    std::string problems;
    // Holds the outcome of the largest room tried. If 100 bytes are needed, the rooms are 0 to 64
    // one by one, then 72, 80 and so on to 160; a writer that still refuses there is reported
    // after the loop.
    bool last_wrote = false;
    // Byte by byte at first, then by eights: most of the writers' records are 8-aligned.
    for (u64 room = 0; room <= needed + 64; room += room < 64 ? 1 : 8) {
        Image im;
        make(im);
        fresh(im);
        // Only `room` bytes left in the chunk, and the next chunk too large for the system.
        im.arena->current->used = im.arena->current->capacity - room;
        im.arena->next_size = u64(1) << 62;
        EmitOutput &out = im.emit(writer);
        last_wrote = out.bytes != nullptr;
        // A file must equal the first run's byte for byte; a refusal must have size 0 and exactly
        // the out-of-memory text. A partial file or another reason counts as a problem.
        if (out.bytes ? im.bytes() != whole : out.size || !out.error || std::strcmp(out.error, "out of memory\n") != 0)
            problems += "with " + std::to_string(room) + " bytes: " +
                        (out.bytes ? std::string("another file") : out.error ? out.error : "no reason\n");
    }
    if (!last_wrote) problems += "no file with " + std::to_string(needed + 64) + " bytes, past what it takes\n";
    return problems;
}

std::vector<u8> join(std::initializer_list<std::vector<u8>> pieces) {
    std::vector<u8> out;
    for (const auto &p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The process id keeps test processes running side by side apart. Within one process the same name
// gives the same path, so a later write replaces the earlier file.
std::string writer_temp(const std::string &name) {
#if defined(_WIN32)
    return ::testing::TempDir() + "vesk_writer_" + name;
#else
    return ::testing::TempDir() + "/vesk_writer_" + std::to_string(getpid()) + "_" + name;
#endif
}

void write_text(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    // ASSERT_NE leaves only this function, so a caller carries on after a failed open unless it
    // checks for the failure itself.
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The output must be a successful one, since size bytes are read from bytes. The caller removes
// the file.
std::string write_output(const EmitOutput &out, const std::string &name) {
    std::string path = writer_temp(name);
    write_text(path, std::string(reinterpret_cast<const char *>(out.bytes), out.size));
#if !defined(_WIN32)
    chmod(path.c_str(), 0755);
#endif
    return path;
}

bool have_tool(const char *tool) { return std::system((std::string(tool) + " --version >/dev/null 2>&1").c_str()) == 0; }

std::string run_command(const std::string &command, int *status) {
    std::string said = writer_temp("said.txt");
    // Standard output is redirected first so that 2>&1 sends errors to the same file; the other
    // way round they would miss it.
    int rc = std::system((command + " >" + shell_quote(said) + " 2>&1").c_str());
#if !defined(_WIN32)
    // On Linux an exit code of 3 comes back from system as 768, which WEXITSTATUS turns into 3. An
    // abnormal end gives -1, which no exit code can equal.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#else
    if (status) *status = rc;
#endif
    std::string text = read_whole_file(said);
    std::remove(said.c_str());
    return text;
}

std::string elf_check(const std::string &path, const std::string &options) {
    return run_command(shell_quote(VESK_PYTHON) + " " + shell_quote(VESK_ELF_CHECK) + " " + shell_quote(path) + " " + options);
}

// An empty result means that both readers ran, exited with 0 and printed no line containing
// "warning" or "error".
std::string readers_complain(const std::string &path, const std::string &readelf, const std::string &readobj) {
    int a = 0, b = 0;
    std::string text = run_command("readelf " + readelf + " " + shell_quote(path), &a) +
                       run_command("llvm-readobj " + readobj + " " + shell_quote(path), &b);
    if (a || b) return "cannot run: " + text;
    std::string lines, line;
    // The added newline flushes a last line that has none; otherwise it only makes an empty line,
    // which matches nothing.
    for (char c : text + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        std::string low = line;
        // The cast matters because tolower is undefined for negative values, which a plain char
        // may hold. Only the copy is lowered, so the reported line keeps its case.
        for (char &ch : low) ch = char(std::tolower(u8(ch)));
        if (low.find("warning") != std::string::npos || low.find("error") != std::string::npos) lines += line + "\n";
        line.clear();
    }
    return lines;
}

namespace {

// Bytes past the end count as zero: with only 34 12 left, reading 2 or 4 bytes gives 0x1234 both
// times.
u64 le(const std::string &b, u64 at, u32 n) {
    u64 v = 0;
    for (u32 i = 0; i < n && at + i < b.size(); i++) v |= u64(u8(b[at + i])) << (8 * i);
    return v;
}

std::string cstr(const std::string &b, u64 at) {
    std::string s;
    while (at < b.size() && b[at]) s += b[at++];
    return s;
}

}  // namespace

u64 ElfRead::u64_at(u64 at) const { return le(bytes, at, 8); }
u32 ElfRead::u32_at(u64 at) const { return u32(le(bytes, at, 4)); }

// The first section of that name wins. The pointer leads into sections, so it must not outlive
// this ElfRead.
const ElfSectionRead *ElfRead::section(const std::string &name) const {
    for (const auto &s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

std::string ElfRead::contents(const std::string &name) const {
    const ElfSectionRead *s = section(name);
    // Type 8 is SHT_NOBITS, whose size takes no room in the file. A missing section also gives "",
    // so callers cannot tell it from an empty one.
    if (!s || s->type == 8 || s->offset + s->size > bytes.size()) return "";
    return bytes.substr(s->offset, s->size);
}

std::vector<ElfSymRead> ElfRead::symbols(const std::string &table, const std::string &strings) const {
    std::vector<ElfSymRead> out;
    const ElfSectionRead *t = section(table), *s = section(strings);
    if (!t || !s) return out;
    // Entries are 24 bytes and a partial one at the end is dropped: 50 bytes give two. The null
    // symbol stays in, so positions match the symbol numbers in relocations.
    for (u64 at = t->offset; at + 24 <= t->offset + t->size; at += 24)
        out.push_back(ElfSymRead{cstr(bytes, s->offset + le(bytes, at, 4)), u8(le(bytes, at + 4, 1)),
                                 u16(le(bytes, at + 6, 2)), le(bytes, at + 8, 8), le(bytes, at + 16, 8)});
    return out;
}

std::vector<ElfRelaRead> ElfRead::relas(const std::string &name) const {
    std::vector<ElfRelaRead> out;
    const ElfSectionRead *r = section(name);
    if (!r) return out;
    for (u64 at = r->offset; at + 24 <= r->offset + r->size; at += 24) {
        // The upper half is the symbol number and the lower half the type: 0x0000000500000007 is
        // symbol 5, type 7.
        u64 info = le(bytes, at + 8, 8);
        out.push_back(ElfRelaRead{le(bytes, at, 8), u32(info >> 32), u32(info), i64(le(bytes, at + 16, 8))});
    }
    return out;
}

ElfRead elf_read(const std::string &bytes) {
    ElfRead r;
    // The literal is split because \x7FE would be read as one hex escape. On failure the result
    // has no sections and no bytes.
    if (bytes.size() < 64 || bytes.compare(0, 4, "\x7F" "ELF") != 0) return r;
    r.bytes = bytes;
    r.type = u16(le(bytes, 16, 2));
    r.machine = u16(le(bytes, 18, 2));
    r.shoff = le(bytes, 40, 8);
    r.shnum = u16(le(bytes, 60, 2));
    r.shstrndx = u16(le(bytes, 62, 2));
    // A header table that runs past the end is rejected whole. Zero sections fail too, since no
    // index is below 0.
    if (r.shoff + 64ull * r.shnum > bytes.size() || r.shstrndx >= r.shnum) return ElfRead{};
    u64 names = le(bytes, r.shoff + 64ull * r.shstrndx + 24, 8);
    for (u32 i = 0; i < r.shnum; i++) {
        u64 at = r.shoff + 64ull * i;
        r.sections.push_back(ElfSectionRead{cstr(bytes, names + le(bytes, at, 4)), u32(le(bytes, at + 4, 4)),
                                            le(bytes, at + 8, 8), le(bytes, at + 16, 8), le(bytes, at + 24, 8),
                                            le(bytes, at + 32, 8), u32(le(bytes, at + 40, 4)), u32(le(bytes, at + 44, 4)),
                                            le(bytes, at + 48, 8), le(bytes, at + 56, 8)});
    }
    return r;
}

void program_fixture(Image &im) {
    const bool arm = im.target == TARGET_LINUX_ARM64 || im.target == TARGET_MACOS_ARM64;
    static const u8 hello_text[] = "hello from the object";
    static const u8 table[16] = {};
    im.strings = {{hello_text, u32(sizeof hello_text - 1), 1}, {table, 16, 8}};
    // Global 0 starts at 40, so answer returns 42. Global 1 starts zeroed, and counter returns 7
    // once __vesk_init has stored it.
    im.globals = {{40, 8, 0, 0, 8}, {0, 64, 64, 0, 16}};
    const u32 puts_fn = im.import("puts", "libc.so.6");
    u32 hello, answer, counter, init, one, two;
    // AArch64 relocation sites: ADRP and ADD of a register, and the import call's four words.
    auto pair = [](u32 reg) { return words_le({0x90000000u | reg, 0x91000000u | reg << 5 | reg}); };
    const std::vector<u8> call16 = words_le({0x90000010u, 0x91000210u, 0xF9400210u, 0xD63F0200u});
    if (!arm) {
        // sub rsp, 8; lea rdi, [rip + text]; call [rip + puts]; xor eax, eax; add rsp, 8; ret
        hello = im.exported("hello", {0x48, 0x83, 0xEC, 0x08, 0x48, 0x8D, 0x3D, 0, 0, 0, 0, 0xFF, 0x15, 0, 0, 0, 0, 0x31,
                                      0xC0, 0x48, 0x83, 0xC4, 0x08, 0xC3});
        // x86-64 sites name the 32-bit field, not the instruction: the lea starts at 4 and its
        // field at 7, the call at 11 and its field at 13.
        im.reloc(NREL_STRING, hello, 7, 0);
        im.reloc(NREL_IMPORT, hello, 13, puts_fn);
        answer = im.exported("answer", {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0x48, 0x83, 0xC0, 0x02, 0xC3});
        im.reloc(NREL_GLOBAL, answer, 3, 0);
        counter = im.exported("counter", {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0xC3});
        im.reloc(NREL_GLOBAL, counter, 3, 1);
        init = im.fn("__vesk_init", {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x48, 0xC7, 0x00, 0x07, 0x00, 0x00, 0x00, 0xC3});
        im.reloc(NREL_GLOBAL, init, 3, 1);
        im.exported("apply", {0x48, 0x89, 0xF8, 0x48, 0x89, 0xF7, 0xFF, 0xE0});  // mov rax, rdi; mov rdi, rsi; jmp rax
        // lea rax, [rip + table]; mov rax, [rax + rdi * 8]; jmp rax
        u32 pick = im.exported("pick", {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x48, 0x8B, 0x04, 0xF8, 0xFF, 0xE0});
        im.reloc(NREL_STRING, pick, 3, 1);
        one = im.fn("one", {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});
        two = im.fn("two", {0xB8, 0x02, 0x00, 0x00, 0x00, 0xC3});
    } else {
        // The prologue has no ret(), so a64_code drops the implicit one; left in, hello would
        // return before calling puts.
        hello = im.exported("hello", join({words_le(a64_code("stp(x29, x30, [sp - 16]!); mov(x29, sp);")), pair(0), call16,
                                           words_le(a64_code("mov(x0, 0); ldp(x29, x30, [sp], 16); ret();"))}));
        // AArch64 sites name the ADRP: two prologue words put the string's at 8, and its pair puts
        // the import's at 16.
        im.reloc(NREL_STRING, hello, 8, 0);
        im.reloc(NREL_IMPORT, hello, 16, puts_fn);
        answer = im.exported("answer", join({pair(0), words_le(a64_code("ldr(x0, [x0]); add(x0, x0, 2); ret();"))}));
        im.reloc(NREL_GLOBAL, answer, 0, 0);
        counter = im.exported("counter", join({pair(0), words_le(a64_code("ldr(x0, [x0]); ret();"))}));
        im.reloc(NREL_GLOBAL, counter, 0, 1);
        init = im.fn("__vesk_init", join({pair(1), words_le(a64_code("mov(x0, 7); str(x0, [x1]); ret();"))}));
        im.reloc(NREL_GLOBAL, init, 0, 1);
        // The function pointer moves to x16 first, because x0 is then overwritten with the
        // argument.
        im.exported("apply", words_le(a64_code("mov(x16, x0); mov(x0, x1); br(x16);")));
        u32 pick = im.exported("pick", join({pair(1), words_le(a64_code("ldr(x16, [x1 + x0, lsl(3)]); br(x16);"))}));
        im.reloc(NREL_STRING, pick, 0, 1);
        one = im.fn("one", words_le(a64_code("mov(x0, 1); ret();")));
        two = im.fn("two", words_le(a64_code("mov(x0, 2); ret();")));
    }
    // These fill the zeroed table that pick jumps through: pick(0) returns 1 and pick(1) returns
    // 2. It checks no bounds, so other arguments read outside the table.
    im.str_relocs = {{1, 0, one, TAC_RELOC_FN}, {1, 8, two, TAC_RELOC_FN}};
}
