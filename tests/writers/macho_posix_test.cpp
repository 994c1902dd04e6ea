// The Mach-O writers over images made by hand: SHA-256 against hashlib, the ad-hoc signature
// and the UUID against an independent checker, the exact layout of the smallest executable,
// the export trie, the fixup chains, imports and library names as llvm-objdump reads them, the
// code references it decodes, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host_tools.h"
#include "writers/bytes.h"
#include "writers/macho.h"
#include "writers/image.h"

using namespace std::string_literals;

namespace {

constexpr char kObjdump[] = "llvm-objdump-16";
constexpr char kReadobj[] = "llvm-readobj-16";

EmitOutput &emit_exe(Image &im, const char *path = nullptr) {
    return im.emit([path](Arena *a, NativeImage *img) { return macho64_emit(a, img, path); });
}

std::string hex(const u8 *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Seeded bytes that differ from one length to the next.
std::vector<u8> seeded(u32 len, u32 seed) {
    std::vector<u8> v(len);
    u64 x = 0x9E3779B97F4A7C15ull ^ seed;
    for (u32 i = 0; i < len; i++) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        v[i] = u8(x >> 56);
    }
    return v;
}

// Runs a tool, expecting it to succeed with nothing on standard error; its standard output.
std::string tool(const std::string &command) {
    std::string err = writer_temp("stderr.txt");
    int status = 0;
    std::string said = run_command(command + " 2>" + shell_quote(err), &status);
    std::string errors = read_whole_file(err);
    std::remove(err.c_str());
    EXPECT_EQ(status, 0) << command << "\n" << said << errors;
    EXPECT_EQ(errors, "") << command;
    return said;
}

// What the readers say of a file (they must accept it without a word on standard error) and
// what the signature checker says.
void readers_accept(const std::string &path, const char *ident) {
    tool(std::string(kObjdump) + " --macho --private-headers " + shell_quote(path));
    tool(std::string(kReadobj) + " --file-headers --sections --symbols --macho-segment --macho-dysymtab " + shell_quote(path));
    std::string said = run_command(shell_quote(VESK_PYTHON) + " " + shell_quote(VESK_MACHO_CODESIG) + " --ident " + shell_quote(ident) + " " +
                                   shell_quote(path));
    EXPECT_EQ(said.substr(0, 3), "ok ") << said;
}

u32 u32_at(const EmitOutput &o, u64 at) { return wr_get32(o.bytes + at); }
u64 u64_at(const EmitOutput &o, u64 at) { return wr_get64(o.bytes + at); }

// The load commands of a file: cmd to the offsets of its commands.
std::multimap<u32, u32> commands(const EmitOutput &o) {
    std::multimap<u32, u32> cmds;
    u32 at = 32;
    for (u32 i = 0; i < u32_at(o, 16); i++) {
        cmds.emplace(u32_at(o, at), at);
        at += u32_at(o, at + 4);
    }
    return cmds;
}
u32 command_at(const EmitOutput &o, u32 cmd) {
    auto c = commands(o);
    auto it = c.find(cmd);
    return it == c.end() ? 0 : it->second;
}

// The smallest executable: main alone, xor eax, eax; ret, padded to 16 bytes.
void main_only(Image &im) {
    im.fn("main", {0x31, 0xC0, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC});
}

TEST(MachoSha256, AgreesWithHashlibForEveryLength) {
    std::vector<u32> lengths;
    for (u32 n = 0; n <= 200; n++) lengths.push_back(n);
    for (u32 n : {4095u, 4096u, 4097u, (1u << 20) + 7}) lengths.push_back(n);
    std::string blob, digests;
    for (u32 n : lengths) {
        std::vector<u8> in = seeded(n, n);
        blob.append(reinterpret_cast<const char *>(in.data()), n);
        u8 d[32];
        macho64_sha256(in.data(), n, d);
        digests += hex(d, 32) + "\n";
    }
    std::string lens;
    for (u32 n : lengths) lens += std::to_string(n) + " ";
    std::string path = writer_temp("sha_inputs");
    write_text(path, blob);
    std::string want = run_command(shell_quote(VESK_PYTHON) + " -c \"import hashlib,sys\nd=open(sys.argv[1],'rb').read();at=0\nfor n in map(int,sys.argv[2:]):\n"
                                   " print(hashlib.sha256(d[at:at+n]).hexdigest());at+=n\" " +
                                   shell_quote(path) + " " + lens);
    std::remove(path.c_str());
    EXPECT_EQ(digests, want);
    u8 d[32];
    macho64_sha256(reinterpret_cast<const u8 *>("abc"), 3, d);
    EXPECT_EQ(hex(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A minimal Mach-O file of N bytes before its signature (header, __TEXT, LC_UUID and
// LC_CODE_SIGNATURE) signed as the writers sign, for code limits the executables do not reach.
std::string signed_file(u32 N, const char *ident, u32 filetype) {
    u32 Z = mo_codesig_size(N, u32(std::strlen(ident)));
    std::vector<u8> f(N + Z);
    wr_put32(&f[0], 0xFEEDFACF);
    wr_put32(&f[4], 0x01000007);
    wr_put32(&f[8], 3);
    wr_put32(&f[12], filetype);
    wr_put32(&f[16], 3);
    wr_put32(&f[20], 72 + 24 + 16);
    wr_put32(&f[32], 0x19);
    wr_put32(&f[36], 72);
    std::memcpy(&f[40], "__TEXT", 6);
    wr_put64(&f[64], 0x1000);
    wr_put64(&f[80], 0x1000);
    wr_put32(&f[104], 0x1B);
    wr_put32(&f[108], 24);
    wr_put32(&f[128], 0x1D);
    wr_put32(&f[132], 16);
    wr_put32(&f[136], N);
    wr_put32(&f[140], Z);
    std::vector<u8> fill = seeded(N - 144, N);
    std::memcpy(&f[144], fill.data(), fill.size());
    u8 d[32];
    macho64_sha256(f.data(), N, d);
    d[6] = (d[6] & 0x0F) | 0x30;
    d[8] = (d[8] & 0x3F) | 0x80;
    std::memcpy(&f[112], d, 16);
    mo_codesig_write(f.data(), N, ident, u32(std::strlen(ident)), 0x1000, filetype == 2 ? 1 : 0);
    return std::string(reinterpret_cast<const char *>(f.data()), f.size());
}

TEST(MachoSignature, PagesLengthsAndFieldsAsTheCheckerRederivesThem) {
    struct Case {
        u32 N;
        const char *ident;
        u32 filetype;
        u32 superblob, size;
    };
    const Case cases[] = {
        {4096, "a.out", 2, 109 + 5 + 32, 160},
        {8192, "tool", 2, 109 + 4 + 64, 192},
        {8193, "tool5", 2, 210, 224},  // three pages, the last over one byte
        {8193, "libx.dylib", 6, 109 + 10 + 96, 224},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.N) + " " + c.ident);
        std::string f = signed_file(c.N, c.ident, c.filetype);
        EXPECT_EQ(f.size(), u64(c.N) + c.size);
        const u8 *s = reinterpret_cast<const u8 *>(f.data()) + c.N;
        auto be = [&](u32 at) { return u32(s[at]) << 24 | u32(s[at + 1]) << 16 | u32(s[at + 2]) << 8 | s[at + 3]; };
        EXPECT_EQ(be(4), c.superblob);
        EXPECT_EQ(be(20 + 28), (c.N + 4095) / 4096);
        std::string path = writer_temp("signed");
        write_text(path, f);
        std::string said = run_command(shell_quote(VESK_PYTHON) + " " + shell_quote(VESK_MACHO_CODESIG) + " --ident " + c.ident + " " + path);
        EXPECT_EQ(said.substr(0, 3), "ok ") << said;
        // A page hash that no longer matches its page is found.
        f[c.N - 1] ^= 1;
        write_text(path, f);
        said = run_command(shell_quote(VESK_PYTHON) + " " + shell_quote(VESK_MACHO_CODESIG) + " " + path);
        EXPECT_NE(said.find("hash differs"), std::string::npos) << said;
        std::remove(path.c_str());
    }
}

TEST(MachoExecutable, SmallestX64FileHasItsExactLayout) {
    Image im(TARGET_MACOS);
    main_only(im);
    EmitOutput &o = emit_exe(im);
    ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
    EXPECT_EQ(o.size, 4384u);
    EXPECT_EQ(o.code_addr, 0x100000000ull + 656);
    EXPECT_EQ(u32_at(o, 0), 0xFEEDFACFu);
    EXPECT_EQ(u32_at(o, 4), 0x01000007u);
    EXPECT_EQ(u32_at(o, 12), 2u);
    EXPECT_EQ(u32_at(o, 16), 12u);
    EXPECT_EQ(u32_at(o, 20), 552u);
    EXPECT_EQ(u32_at(o, 24), 0x00200085u);
    // __text: the first section of __TEXT, the second segment.
    u32 text = 32 + 72 + 72;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.bytes + text)), "__text");
    EXPECT_EQ(u64_at(o, text + 40), 48u);
    EXPECT_EQ(u32_at(o, text + 48), 624u);
    u32 linkedit = text + 80;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.bytes + linkedit + 8)), "__LINKEDIT");
    EXPECT_EQ(u64_at(o, linkedit + 40), 4096u);
    u32 fixups = command_at(o, 0x80000034), trie = command_at(o, 0x80000033), sig = command_at(o, 0x1D);
    ASSERT_TRUE(fixups && trie && sig);
    EXPECT_EQ(u32_at(o, fixups + 8), 4096u);
    EXPECT_EQ(u32_at(o, fixups + 12), 48u);
    EXPECT_EQ(u32_at(o, trie + 8), 4096u + 48);
    EXPECT_EQ(u32_at(o, trie + 12), 20u);
    EXPECT_EQ(u32_at(o, sig + 8), 4192u);
    EXPECT_EQ(u32_at(o, sig + 12), 192u);
    // The stub: sub rsp, 8; call main; mov edi, eax; mov eax, 0x2000001; syscall; int3 to 32.
    u8 stub[32];
    std::memset(stub, 0xCC, 32);
    const u8 body[18] = {0x48, 0x83, 0xEC, 0x08, 0xE8, 0x17, 0, 0, 0, 0x89, 0xC7, 0xB8, 0x01, 0, 0, 0x02, 0x0F, 0x05};
    std::memcpy(stub, body, 18);
    EXPECT_EQ(hex(o.bytes + 624, 32), hex(stub, 32));
    // The trie exports _main at 656 (two ULEB128 bytes).
    const u8 want_trie[20] = {0, 1, '_', 0, 5, 0, 1, 'm', 'a', 'i', 'n', 0, 13, 3, 0, 0x90, 0x05, 0, 0, 0};
    EXPECT_EQ(hex(o.bytes + 4096 + 48, 20), hex(want_trie, 20));
    // Without __DATA_CONST the fixups keep their header: three segments, all without starts.
    EXPECT_EQ(u32_at(o, 4096 + 4), 32u);
    EXPECT_EQ(u32_at(o, 4096 + 8), 48u);
    EXPECT_EQ(u32_at(o, 4096 + 16), 0u);
    EXPECT_EQ(u32_at(o, 4096 + 32), 3u);
    std::string path = write_output(o, "smallest");
    readers_accept(path, "a.out");
    std::string first = im.bytes();
    emit_exe(im);
    EXPECT_EQ(im.bytes(), first) << "two builds of one image differ";
    std::remove(path.c_str());
}

}  // namespace

namespace {

// The writers' program fixture with a main, for the target.
void program_with_main(Image &im) {
    program_fixture(im);
    bool arm = im.target == TARGET_MACOS_ARM64;
    im.fn("main", arm ? words_le(a64_code("mov(x0, 0); ret();")) : std::vector<u8>{0x31, 0xC0, 0xC3});
}

// What --dyld-info says of each fixup: address, kind, and the library and symbol of a bind or
// the address a rebase reaches.
struct DyldFixup {
    u64 address;
    std::string kind, library, symbol;
    u64 target;
};
std::vector<DyldFixup> dyld_info(const std::string &path) {
    std::string said = tool(std::string(kObjdump) + " --macho --dyld-info " + shell_quote(path));
    std::vector<DyldFixup> out;
    size_t at = 0;
    while (at < said.size()) {
        size_t end = said.find('\n', at);
        if (end == std::string::npos) end = said.size();
        std::string line = said.substr(at, end - at);
        at = end + 1;
        char seg[64], sect[64], kind[16], a[64], b[256], c[256];
        unsigned long long addr, ptr;
        int got = std::sscanf(line.c_str(), "%63s %63s %llx %llx %15s %63s %255s %255s", seg, sect, &addr, &ptr, kind, a, b, c);
        if (got >= 6 && std::string(kind) == "rebase") out.push_back({addr, kind, "", "", std::stoull(a, nullptr, 16)});
        else if (got == 8 && std::string(kind) == "bind") out.push_back({addr, kind, b, c, 0});
    }
    return out;
}

// The address each x86-64 RIP-relative operand reaches, by the address of its instruction.
std::map<u64, u64> rip_targets(const std::string &path) {
    std::string said = tool(std::string(kObjdump) + " -d " + shell_quote(path));
    std::map<u64, u64> out;
    size_t at = 0;
    while ((at = said.find("(%rip)", at)) != std::string::npos) {
        size_t start = said.rfind('\n', at) + 1, mark = said.find("## 0x", at), end = said.find('\n', at);
        if (mark < end) out[std::stoull(said.substr(start, said.find(':', start) - start), nullptr, 16)] =
            std::stoull(said.substr(mark + 3), nullptr, 16);
        at = end;
    }
    return out;
}

// The address each AArch64 ADRP and the ADD after it reach (page plus immediate, as
// llvm-objdump prints them), by the address of the ADRP.
std::map<u64, u64> adrp_targets(const std::string &path) {
    std::string said = tool(std::string(kObjdump) + " --macho -d --no-show-raw-insn " + shell_quote(path));
    std::map<u64, u64> out;
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < said.size(); at = end + 1) {
        end = said.find('\n', at);
        if (end == std::string::npos) end = said.size();
        lines.push_back(said.substr(at, end - at));
    }
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        size_t adrp = lines[i].find("adrp"), page = lines[i].find("; 0x"), add = lines[i + 1].find("add"),
               imm = lines[i + 1].find("#0x");
        if (adrp == std::string::npos || page == std::string::npos || add == std::string::npos) continue;
        u64 addr = std::stoull(lines[i].substr(0, lines[i].find(':')), nullptr, 16);
        u64 low = imm == std::string::npos ? 0 : std::stoull(lines[i + 1].substr(imm + 1), nullptr, 16);
        out[addr] = std::stoull(lines[i].substr(page + 2), nullptr, 16) + low;
    }
    return out;
}

// A section's address from the section headers of the file.
u64 section_addr(const EmitOutput &o, const char *name) {
    u32 at = 32;
    for (u32 i = 0; i < u32_at(o, 16); i++) {
        if (u32_at(o, at) == 0x19)
            for (u32 s = 0; s < u32_at(o, at + 64); s++) {
                const u8 *sec = o.bytes + at + 72 + 80 * s;
                if (std::strncmp(reinterpret_cast<const char *>(sec), name, 16) == 0) return wr_get64(sec + 32);
            }
        at += u32_at(o, at + 4);
    }
    return 0;
}

// The program fixture on both processors: every reference in the code reaches its string,
// global or GOT slot; every pointer in string data is rebased to its function; the readers and
// the signature checker accept the file.
TEST(MachoExecutable, ProgramReferencesReachTheirTargets) {
    for (i32 target : {TARGET_MACOS, TARGET_MACOS_ARM64}) {
        SCOPED_TRACE(target == TARGET_MACOS ? "macos" : "macos-arm64");
        const bool arm = target == TARGET_MACOS_ARM64;
        Image im(target);
        program_with_main(im);
        EmitOutput &o = emit_exe(im, "out/bin/tool");
        ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
        EXPECT_EQ(u32_at(o, 4), arm ? 0x0100000Cu : 0x01000007u);
        std::string path = write_output(o, "program");
        readers_accept(path, "tool");
        u64 B = o.code_addr, cstring = section_addr(o, "__cstring"), got = section_addr(o, "__got"),
            data = section_addr(o, "__data"), cnst = section_addr(o, "__const");
        ASSERT_TRUE(cstring && got && data && cnst);
        EXPECT_EQ(cnst % 8, 0u);
        auto fn_addr = [&](const char *name) {
            for (const NativeFn &f : im.fns)
                if (f.name_len == std::strlen(name) && std::memcmp(f.name, name, f.name_len) == 0) return B + f.code_offset;
            return u64(0);
        };
        // Each site, by the address of its instruction (the ADRP's on AArch64), and what it reaches.
        std::map<u64, u64> want;
        for (const NativeReloc &r : im.relocs) {
            u64 to = r.kind == NREL_IMPORT ? got : r.kind == NREL_STRING ? (r.target == 0 ? cstring : cnst)
                                                                           : data + im.globals[r.target].data_offset;
            want[arm ? B + r.offset : B + r.offset - (r.kind == NREL_IMPORT ? 2 : 3)] = to;
        }
        std::map<u64, u64> got_sites = arm ? adrp_targets(path) : rip_targets(path);
        for (auto [site, to] : want) {
            ASSERT_TRUE(got_sites.count(site)) << std::hex << site;
            EXPECT_EQ(got_sites[site], to) << std::hex << site;
        }
        std::vector<DyldFixup> fx = dyld_info(path);
        ASSERT_EQ(fx.size(), 3u);
        EXPECT_EQ(fx[0].kind, "bind");
        EXPECT_EQ(fx[0].address, got);
        EXPECT_EQ(fx[0].library, "@rpath/libc.so.6");
        EXPECT_EQ(fx[0].symbol, "_puts");
        EXPECT_EQ(fx[1].address, cnst);
        EXPECT_EQ(fx[1].target, fn_addr("one"));
        EXPECT_EQ(fx[2].address, cnst + 8);
        EXPECT_EQ(fx[2].target, fn_addr("two"));
        std::string headers = tool(std::string(kObjdump) + " --macho --private-headers " + shell_quote(path));
        for (const char *rpath : {"@executable_path", "/usr/local/lib", "/usr/lib (offset"})
            EXPECT_NE(headers.find(rpath), std::string::npos) << rpath;
        std::string exports = tool(std::string(kObjdump) + " --macho --exports-trie " + shell_quote(path));
        char line[64];
        std::snprintf(line, sizeof line, "0x%llX  _main\n", (unsigned long long)fn_addr("main"));
        EXPECT_NE(exports.find(line), std::string::npos) << exports;
        std::remove(path.c_str());
    }
}

// Imports by library: one symbol named twice shares its slot, one symbol from two libraries
// takes two, a link-only library gets its ordinal last; libSystem is found by its full path,
// bare names under @rpath/, names with '/' or a leading '@' as they stand.
TEST(MachoExecutable, ImportsBindByLibraryOrdinalAndName) {
    Image im(TARGET_MACOS);
    u32 puts1 = im.import("puts", "libSystem.B.dylib");
    u32 foo1 = im.import("foo", "libfoo.dylib");
    u32 puts2 = im.import("puts", "libSystem.B.dylib");
    u32 foo2 = im.import("foo", "/opt/lib/libbar.dylib");
    u32 bar = im.import("bar", "@loader_path/libq.dylib");
    im.link_libs.push_back(NativeImport{nullptr, 0, "libz.dylib", 10, 0, nullptr, 0});
    im.link_libs.push_back(NativeImport{nullptr, 0, "libfoo.dylib", 12, 0, nullptr, 0});
    std::vector<u8> body;
    for (u32 i = 0; i < 5; i++) body.insert(body.end(), {0xFF, 0x15, 0, 0, 0, 0});  // call [rip + slot]
    body.insert(body.end(), {0x31, 0xC0, 0xC3});
    u32 main = im.fn("main", body);
    u32 order[5] = {puts1, foo1, puts2, foo2, bar};
    for (u32 i = 0; i < 5; i++) im.reloc(NREL_IMPORT, main, 6 * i + 2, order[i]);
    EmitOutput &o = emit_exe(im, "imports");
    ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
    std::string path = write_output(o, "imports");
    readers_accept(path, "imports");
    u64 got = section_addr(o, "__got");
    std::vector<DyldFixup> fx = dyld_info(path);
    struct Bind {
        const char *library, *symbol;
    };
    // llvm-objdump names a library by its file name without "lib" paths and extension.
    const Bind want[4] = {{"libSystem", "_puts"}, {"libfoo", "_foo"}, {"libbar", "_foo"}, {"libq", "_bar"}};
    ASSERT_EQ(fx.size(), 4u);
    for (u32 g = 0; g < 4; g++) {
        EXPECT_EQ(fx[g].address, got + 8 * g);
        EXPECT_EQ(fx[g].library, want[g].library);
        EXPECT_EQ(fx[g].symbol, want[g].symbol);
    }
    std::string chained = tool(std::string(kObjdump) + " --macho --chained-fixups " + shell_quote(path));
    for (const char *ordinal : {"lib_ordinal = 1 (libSystem)", "lib_ordinal = 2 (libfoo)", "lib_ordinal = 3 (libbar)",
                                "lib_ordinal = 4 (libq)"})
        EXPECT_NE(chained.find(ordinal), std::string::npos) << ordinal << "\n" << chained;
    std::string headers = tool(std::string(kObjdump) + " --macho --private-headers " + shell_quote(path));
    size_t name_at = 0;
    for (const char *name : {"name /usr/lib/libSystem.B.dylib", "name @rpath/libfoo.dylib", "name /opt/lib/libbar.dylib",
                             "name @loader_path/libq.dylib", "name @rpath/libz.dylib"}) {
        size_t at = headers.find(name);
        EXPECT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, name_at) << name << " out of ordinal order";
        name_at = at;
    }
    // Both calls of puts reach its one slot; the two foos reach slots 1 and 2.
    std::map<u64, u64> sites = rip_targets(path);
    const u64 slots[5] = {0, 1, 0, 2, 3};
    for (u32 i = 0; i < 5; i++) EXPECT_EQ(sites[o.code_addr + im.fns[main].code_offset + 6 * i], got + 8 * slots[i]);
    std::remove(path.c_str());
}

// A pointer string of alignment 1 after a string of odd length still starts on 8 bytes, so
// that each chained rebase lies on a multiple of 4 and reaches its target.
TEST(MachoExecutable, PointerStringsAreEightAligned) {
    Image im(TARGET_MACOS_ARM64);
    static const u8 odd[] = "abc";
    static const u8 table[16] = {};
    im.strings = {{odd, 3, 1}, {table, 16, 1}};
    u32 main = im.fn("main", words_le(a64_code("mov(x0, 0); ret();")));
    im.str_relocs = {{1, 0, main, TAC_RELOC_FN}, {1, 8, 0, TAC_RELOC_STR}};
    EmitOutput &o = emit_exe(im);
    ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
    std::string path = write_output(o, "aligned");
    readers_accept(path, "a.out");
    std::vector<DyldFixup> fx = dyld_info(path);
    ASSERT_EQ(fx.size(), 2u);
    u64 cnst = section_addr(o, "__const");
    EXPECT_EQ(cnst % 8, 0u);
    EXPECT_EQ(fx[0].address, cnst);
    EXPECT_EQ(fx[0].target, o.code_addr);
    EXPECT_EQ(fx[1].address, cnst + 8);
    EXPECT_EQ(fx[1].target, section_addr(o, "__cstring"));
    std::remove(path.c_str());
}

// The arm64 stub: bl main, exit through svc, 12 bytes padded to 16; the first code byte at
// E + 16 and pages of 16 KiB.
TEST(MachoExecutable, Arm64StubAndPages) {
    Image im(TARGET_MACOS_ARM64);
    im.fn("main", words_le(a64_code("mov(x0, 3); ret();")));
    EmitOutput &o = emit_exe(im, "three");
    ASSERT_NE(o.bytes, nullptr);
    u32 E = u32_at(o, command_at(o, 0x80000028) + 8);
    EXPECT_EQ(E, 624u);
    EXPECT_EQ(o.code_addr, 0x100000000ull + E + 16);
    EXPECT_EQ(hex(o.bytes + E, 16), "04000094300080d2011000d400000000");
    EXPECT_EQ(u64_at(o, command_at(o, 0x19) + 72 + 40), 0u);  // __LINKEDIT after __TEXT: no data segments
    std::string path = write_output(o, "three");
    readers_accept(path, "three");
    std::remove(path.c_str());
}

// The entry stubs as llvm-objdump decodes them: each initialiser in order, then main, then
// the exit system call with main's result; on x86-64 int3 fills the rest of the stub's 32 bytes.
TEST(MachoExecutable, TheStubsDecode) {
    for (i32 target : {TARGET_MACOS, TARGET_MACOS_ARM64}) {
        const bool arm = target == TARGET_MACOS_ARM64;
        SCOPED_TRACE(arm ? "macos-arm64" : "macos");
        Image im(target);
        const std::vector<u8> ret = arm ? words_le(a64_code("ret();")) : std::vector<u8>{0xC3, 0xCC, 0xCC, 0xCC};
        u32 a = im.fn("__vesk_init", ret), b = im.fn("__vesk_init", ret);
        im.fn("main", arm ? words_le(a64_code("mov(x0, 0); ret();")) : std::vector<u8>{0x31, 0xC0, 0xC3});
        EmitOutput &o = emit_exe(im, "stub");
        ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
        std::string path = write_output(o, "stub");
        u64 E = 0x100000000ull + u32_at(o, command_at(o, 0x80000028) + 8), B = o.code_addr;
        // Two initialisers: 28 bytes on x86-64 and 20 on arm64, each padded to 32.
        EXPECT_EQ(B - E, 32u);
        std::string said = tool(std::string(kObjdump) + " --macho -d --no-show-raw-insn --no-leading-addr " + shell_quote(path));
        std::vector<std::string> got;
        for (size_t at = 0, end; at < said.size(); at = end + 1) {
            end = said.find('\n', at);
            if (end == std::string::npos) end = said.size();
            std::string line = said.substr(at, end - at);
            size_t tab = line.find('\t');
            if (tab == std::string::npos || line.find(':') != std::string::npos) continue;
            line = line.substr(tab + 1);
            for (char &c : line)
                if (c == '\t') c = ' ';
            got.push_back(line);
        }
        auto call = [&](u32 fn) {
            char text[64];
            std::snprintf(text, sizeof text, "%s 0x%llx", arm ? "bl" : "callq", (unsigned long long)(B + im.fns[fn].code_offset));
            return std::string(text);
        };
        std::vector<std::string> want;
        if (arm) {
            want = {call(a), call(b), "bl _main", "mov x16, #0x1", "svc #0x80", "udf #0x0", "udf #0x0", "udf #0x0"};
        } else {
            want = {"subq $0x8, %rsp", call(a), call(b), "callq _main", "movl %eax, %edi", "movl $0x2000001, %eax", "syscall"};
            for (u32 i = 4 + 5 * 3 + 9; i < 32; i++) want.push_back("int3");
        }
        // The stub's instructions come first in __text; the functions follow them.
        if (got.size() > want.size()) got.resize(want.size());
        EXPECT_EQ(got, want) << said;
        std::remove(path.c_str());
    }
}

}  // namespace

namespace {

std::string trie_hex(std::vector<MachoExport> exports, u32 round) {
    u8 *bytes = nullptr;
    u32 size = 0;
    const char *error = nullptr;
    EXPECT_TRUE(macho_trie_build(exports.data(), u32(exports.size()), round, &bytes, &size, &error)) << error;
    std::string h = hex(bytes, size);
    std::free(bytes);
    return h;
}

TEST(MachoTrie, NodesEdgesAndOffsets) {
    // _a, _ab, _b: the root's edge "_", then a and b; _ab below _a.
    EXPECT_EQ(trie_hex({{"_b", 2, 0x30}, {"_ab", 3, 0x20}, {"_a", 2, 0x10}}, 8),
              "00015f0005" "000261000d620018" "0200100162" "0014" "02002000" "02003000" "00000000");
    // Four exports: 59 bytes padded to 64, the nodes at 5, 0x22, 0x2C, 0x31 and 0x36.
    EXPECT_EQ(trie_hex({{"_main", 5, 0x4F0}, {"_alpha", 6, 0x4F8}, {"_libexport_me", 13, 0x50C}, {"_alphabet", 9, 0x508}}, 8),
              "00015f0005"
              "0003616c7068610022"
              "6c69626578706f72745f6d650031"
              "6d61696e0036"
              "0300f80901626574002c"
              "0300880a00"
              "03008c0a00"
              "0300f00900"
              "0000000000");
    // No exports: the root alone, padded to 8.
    EXPECT_EQ(trie_hex({}, 8), "0000000000000000");
}

TEST(MachoTrie, ChildOffsetsPastOneUlebByteMoveLaterNodes) {
    // Long labels push the last child past offset 127: its edge takes two bytes, and every
    // offset stays consistent with the bytes before it.
    std::vector<std::string> names;
    for (char c = 'a'; c <= 'h'; c++) names.push_back("_" + std::string(20, c));
    std::vector<MachoExport> ex;
    for (auto &n : names) ex.push_back({n.c_str(), u32(n.size()), 0x1000});
    u8 *bytes = nullptr;
    u32 size = 0;
    const char *error = nullptr;
    ASSERT_TRUE(macho_trie_build(ex.data(), u32(ex.size()), 8, &bytes, &size, &error));
    // Walk the root's second node: eight edges, each child offset read as ULEB128 points at a
    // node that starts 03 00 80 20 00.
    u32 at = 5;
    ASSERT_EQ(bytes[at], 0);
    ASSERT_EQ(bytes[at + 1], 8);
    at += 2;
    bool two_bytes = false;
    for (u32 e = 0; e < 8; e++) {
        while (bytes[at]) at++;
        at++;
        u32 off = bytes[at] & 0x7F;
        if (bytes[at] & 0x80) {
            off |= u32(bytes[at + 1]) << 7;
            two_bytes = true;
            at++;
        }
        at++;
        ASSERT_LT(off + 5, size);
        EXPECT_EQ(hex(bytes + off, 5), "0300802000") << e;
    }
    EXPECT_TRUE(two_bytes);
    std::free(bytes);
}

TEST(MachoTrie, ANodeOfMoreThan255EdgesIsRefused) {
    std::vector<std::string> names;
    for (u32 c = 0; c < 256; c++) names.push_back("_"s + char(c) + "x");
    std::vector<MachoExport> ex;
    for (auto &n : names) ex.push_back({n.c_str(), u32(n.size()), 0x1000});
    u8 *bytes = nullptr;
    u32 size = 0;
    const char *error = nullptr;
    EXPECT_FALSE(macho_trie_build(ex.data(), u32(ex.size()), 8, &bytes, &size, &error));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_STREQ(error, "the library's export names need a trie node with more than 255 branches\n");
    ex.pop_back();  // 255 branches fit
    EXPECT_TRUE(macho_trie_build(ex.data(), u32(ex.size()), 8, &bytes, &size, &error));
    std::free(bytes);
}

TEST(MachoChain, NextFieldsLinkEachPageAndEndAtZero) {
    MachoImportTable t{};
    static MachoImport imports[2] = {{0, 0, "a", 1}, {1, 1, "b", 1}};
    t.libs[0] = MachoImportLib{"/usr/lib/libSystem.B.dylib", 26, imports, 2, 2};
    t.lib_count = 1;
    t.total = 2;
    // Out of order on purpose: the builder sorts by location; a second page has one fixup and
    // a third none.
    MachoFixup fx[5] = {{16, false, 0x500}, {0, true, 0}, {24, false, 0x508}, {8, true, 1}, {4096 + 40, false, 0x600}};
    MachoChain c{};
    ASSERT_TRUE(macho_chain_build(&t, fx, 5, 5, 2, 0x1000, 3 * 4096, 4096, false, &c));
    const u64 next[5] = {2, 2, 2, 0, 0};
    for (u32 i = 0; i < 5; i++) EXPECT_EQ(c.values[i] >> 51 & 0xFFF, next[i]) << i;
    EXPECT_EQ(c.values[0], 1ull << 63 | 2ull << 51);
    EXPECT_EQ(c.values[1], 1ull << 63 | 2ull << 51 | 1);
    EXPECT_EQ(c.values[2], 2ull << 51 | 0x500);
    EXPECT_EQ(c.values[4], 0x600u);
    // starts at 32 + 4 + 4 * 5: page_start 0, 40 and 0xFFFF.
    const u8 *st = c.data + 32 + 24;
    EXPECT_EQ(wr_get32(st), 28u);  // 22 + 2 * 3 rounded up to 4
    EXPECT_EQ(st[20] | st[21] << 8, 3);
    EXPECT_EQ(st[22] | st[23] << 8, 0);
    EXPECT_EQ(st[24] | st[25] << 8, 40);
    EXPECT_EQ(st[26] | st[27] << 8, 0xFFFF);
    // The imports: ordinal 1, names "_a" at 0 and "_b" at 3.
    u32 I = wr_get32(c.data + 8);
    EXPECT_EQ(wr_get32(c.data + I), 1u);
    EXPECT_EQ(wr_get32(c.data + I + 4), 1u | 3u << 9);
    std::free(c.data);
    std::free(c.values);
}

// Everything the writer refuses: a zeroed result and the reason, never a file.
TEST(MachoExecutable, Refusals) {
    struct Case {
        const char *what;
        std::function<void(Image &)> make;
        const char *error;  // null: refused without a reason (no main)
    };
    static const u8 text[] = "0123456789abcdef";
    const Case cases[] = {
        {"no main", [](Image &im) { im.fn("start", {0xC3}); }, nullptr},
        {"an extern main", [](Image &im) { im.fn("main", {}); }, nullptr},
        {"a 65th library",
         [](Image &im) {
             static std::vector<std::string> libs;
             libs.clear();
             for (u32 i = 0; i < 65; i++) libs.push_back("lib" + std::to_string(i) + ".dylib");
             for (auto &l : libs) im.import("f", l.c_str());
         },
         "the program imports from more than 64 libraries\n"},
        {"a string pointer into no string",
         [](Image &im) {
             im.strings = {{text, 16, 8}};
             im.str_relocs = {{0, 0, 7, TAC_RELOC_STR}};
         },
         "unresolved reference in string #0 to string #7\n"},
        {"a function pointer to an extern",
         [](Image &im) {
             im.strings = {{text, 16, 8}};
             u32 ext = im.fn("elsewhere", {});
             im.str_relocs = {{0, 8, ext, TAC_RELOC_FN}};
         },
         "unresolved reference in string #0 to function 'elsewhere'\n"},
        {"a pointer in a string that is not there",
         [](Image &im) { im.str_relocs = {{3, 0, 0, TAC_RELOC_FN}}; }, "unresolved reference in string #3 to function 'main'\n"},
        {"a pointer off 8 bytes",
         [](Image &im) {
             im.strings = {{text, 16, 8}};
             im.str_relocs = {{0, 4, 0, TAC_RELOC_STR}};
         },
         "the pointer at byte 4 of string #0 is not 8-aligned, as a chained fixup needs\n"},
        {"a code reference to no global",
         [](Image &im) { im.reloc(NREL_GLOBAL, 0, 0, 3); }, "unresolved reference in 'main' to global #3\n"},
        {"a call of an extern that is not imported",
         [](Image &im) {
             u32 ext = im.fn("missing", {});
             im.reloc(NREL_IMPORT, 0, 0, ext);
         },
         "unresolved reference in 'main' to import 'missing'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image im(TARGET_MACOS);
        im.fn(c.what == cases[0].what || c.what == cases[1].what ? "other" : "main",
              {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0xC3});
        c.make(im);
        EmitOutput &o = emit_exe(im);
        EXPECT_EQ(o.bytes, nullptr);
        EXPECT_EQ(o.size, 0u);
        EXPECT_EQ(o.code_addr, 0u);
        if (c.error) EXPECT_STREQ(o.error ? o.error : "", c.error);
        else EXPECT_EQ(o.error, nullptr);
    }
}

TEST(MachoExecutable, The65536thImportOfOneLibraryIsRefused) {
    std::vector<std::string> names;
    for (u32 i = 0; i < 65536; i++) names.push_back("f" + std::to_string(i));
    for (u32 count : {65535u, 65536u}) {
        Image im(TARGET_MACOS);
        im.fn("main", {0x31, 0xC0, 0xC3});
        for (u32 i = 0; i < count; i++) im.import(names[i].c_str(), "libSystem.B.dylib");
        EmitOutput &o = emit_exe(im);
        if (count == 65535) {
            EXPECT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
        } else {
            EXPECT_EQ(o.bytes, nullptr);
            EXPECT_STREQ(o.error ? o.error : "", "the program imports more than 65535 functions from one library\n");
        }
    }
}

}  // namespace

namespace {

EmitOutput &emit_dylib(Image &im, const char *name) {
    return im.emit([name](Arena *a, NativeImage *img) { return macho64_emit_dylib(a, img, name); });
}

// The program fixture as a dylib on both processors: its exports in the trie and the symbol
// table at their code offsets, its initialiser through __mod_init_func, binds and rebases as
// --dyld-info walks them, the readers and the signature checker (execSegFlags 0) content.
TEST(MachoDylib, ExportsInitialisersAndFixups) {
    for (i32 target : {TARGET_MACOS, TARGET_MACOS_ARM64}) {
        SCOPED_TRACE(target == TARGET_MACOS ? "macos" : "macos-arm64");
        Image im(target);
        program_fixture(im);
        // A second function under the export name of the first keeps the first.
        u32 dup = im.exported("hello_again", {0xC3, 0, 0, 0}, "hello");
        EmitOutput &o = emit_dylib(im, "out/libfix.dylib");
        ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
        EXPECT_EQ(u32_at(o, 12), 6u);
        EXPECT_EQ(u32_at(o, 24), 0x00100085u);
        std::string path = write_output(o, "libfix.dylib");
        readers_accept(path, "libfix.dylib");
        u64 E = o.code_addr;
        std::string exports = tool(std::string(kObjdump) + " --macho --exports-trie " + shell_quote(path));
        std::string want;
        std::vector<std::pair<std::string, u64>> sorted;
        for (u32 i = 0; i < im.fns.size(); i++)
            if (im.fns[i].export_ && i != dup) sorted.push_back({"_" + std::string(im.fns[i].name), E + im.fns[i].code_offset});
        std::sort(sorted.begin(), sorted.end());
        for (auto &[name, addr] : sorted) {
            char line[96];
            std::snprintf(line, sizeof line, "0x%08llX  %s\n", (unsigned long long)addr, name.c_str());
            want += line;
        }
        EXPECT_EQ(exports.substr(exports.find("Exports trie:")), "Exports trie:\n" + want);
        // The binds, the two function pointers of the table and the initialiser's slot.
        std::vector<DyldFixup> fx = dyld_info(path);
        ASSERT_EQ(fx.size(), 4u);
        EXPECT_EQ(fx[0].symbol, "_puts");
        u64 init_at = 0, one = 0, two = 0;
        for (const NativeFn &f : im.fns) {
            if (std::string(f.name) == "__vesk_init") init_at = E + f.code_offset;
            if (std::string(f.name) == "one") one = E + f.code_offset;
            if (std::string(f.name) == "two") two = E + f.code_offset;
        }
        EXPECT_EQ(fx[1].target, one);
        EXPECT_EQ(fx[2].target, two);
        EXPECT_EQ(fx[3].address, section_addr(o, "__mod_init_func"));
        EXPECT_EQ(fx[3].target, init_at);
        std::string headers = tool(std::string(kObjdump) + " --macho --private-headers " + shell_quote(path));
        EXPECT_NE(headers.find("name @rpath/libfix.dylib"), std::string::npos);
        EXPECT_NE(headers.find("path @loader_path"), std::string::npos);
        EXPECT_NE(headers.find("S_MOD_INIT_FUNC_POINTERS"), std::string::npos);
        std::remove(path.c_str());
    }
}

// A 13-byte file name gives a 48-byte LC_ID_DYLIB; the exports _alpha, _alphabet,
// _libexport_me and _main with the imports write and foo_init give a 56-byte string table,
// the exports at symbols 0 to 3 and the imports at 4 and 5 with their ordinals in n_desc.
TEST(MachoDylib, SymbolTableAndInstallName) {
    Image im(TARGET_MACOS);
    for (const char *name : {"main", "alpha", "alphabet", "libexport_me"}) im.exported(name, {0xC3, 0xCC, 0xCC, 0xCC});
    u32 w = im.import("write", "libSystem.B.dylib");
    u32 fi = im.import("foo_init", "libfoo.dylib");
    std::vector<u8> body;
    for (u32 i = 0; i < 2; i++) body.insert(body.end(), {0xFF, 0x15, 0, 0, 0, 0});
    body.push_back(0xC3);
    u32 f = im.fn("caller", body);
    im.reloc(NREL_IMPORT, f, 2, w);
    im.reloc(NREL_IMPORT, f, 8, fi);
    EmitOutput &o = emit_dylib(im, "libexport.dyl");
    ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
    u32 id = command_at(o, 0x0D);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(u32_at(o, id + 4), 48u);
    EXPECT_STREQ(reinterpret_cast<const char *>(o.bytes + id + 24), "@rpath/libexport.dyl");
    u32 symtab = command_at(o, 0x02);
    EXPECT_EQ(u32_at(o, symtab + 12), 6u);
    EXPECT_EQ(u32_at(o, symtab + 20), 56u);
    u32 symoff = u32_at(o, symtab + 8), stroff = u32_at(o, symtab + 16);
    const char *names[6] = {"_alpha", "_alphabet", "_libexport_me", "_main", "_write", "_foo_init"};
    for (u32 i = 0; i < 6; i++) {
        const u8 *sym = o.bytes + symoff + 16 * i;
        EXPECT_STREQ(reinterpret_cast<const char *>(o.bytes + stroff + wr_get32(sym)), names[i]);
        EXPECT_EQ(sym[4], i < 4 ? 0x0F : 0x01);
        EXPECT_EQ(sym[6] | sym[7] << 8, i < 4 ? 0 : i == 4 ? 0x100 : 0x200);
    }
    std::string path = write_output(o, "libexport.dyl");
    readers_accept(path, "libexport.dyl");
    std::string syms = tool(std::string(kReadobj) + " --symbols " + shell_quote(path));
    EXPECT_NE(syms.find("_foo_init"), std::string::npos);
    std::remove(path.c_str());
}

// A library of nothing but code: no __DATA_CONST, the fixups' header over three segments with
// no starts, the empty trie; an empty file name gives the install name "@rpath/" alone.
TEST(MachoDylib, BareLibraryAndEmptyName) {
    Image im(TARGET_MACOS_ARM64);
    im.fn("local", words_le(a64_code("mov(x0, 1); ret();")));
    EmitOutput &o = emit_dylib(im, "");
    ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
    EXPECT_EQ(u32_at(o, 16), 11u);
    u32 fixups = command_at(o, 0x80000034);
    u32 L = u32_at(o, fixups + 8);
    EXPECT_EQ(u32_at(o, L + 32), 2u);   // __TEXT and __LINKEDIT
    EXPECT_EQ(u32_at(o, L + 16), 0u);   // no imports
    EXPECT_EQ(u32_at(o, fixups + 12) % 8, 0u);
    u32 trie = command_at(o, 0x80000033);
    EXPECT_EQ(u32_at(o, trie + 12), 8u);
    u32 id = command_at(o, 0x0D);
    EXPECT_STREQ(reinterpret_cast<const char *>(o.bytes + id + 24), "@rpath/");
    std::string path = write_output(o, "bare");
    readers_accept(path, "");
    std::remove(path.c_str());
    Image none(TARGET_MACOS);
    EXPECT_EQ(emit_dylib(none, nullptr).bytes, nullptr);
}

}  // namespace

namespace {

EmitOutput &emit_obj(Image &im) { return im.emit(macho64_emit_obj); }

// A libSystem the test writes for the linker: the text stub of the one library it links.
std::string libsystem_tbd() {
    std::string dir = writer_temp("sdk");
    std::system(("mkdir -p " + shell_quote(dir)).c_str());
    write_text(dir + "/libSystem.tbd",
               "--- !tapi-tbd\ntbd-version: 4\ntargets: [ x86_64-macos, arm64-macos ]\n"
               "install-name: '/usr/lib/libSystem.B.dylib'\ncurrent-version: 1311\nexports:\n"
               "  - targets: [ x86_64-macos, arm64-macos ]\n    symbols: [ _puts, dyld_stub_binder ]\n...\n");
    return dir;
}

// The smallest object: its code at 288, the relocations right after it, the flags word.
TEST(MachoObject, SmallestLayout) {
    Image im(TARGET_MACOS);
    im.exported("answer", {0xB8, 0x2A, 0, 0, 0, 0xC3});
    EmitOutput &o = emit_obj(im);
    ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
    EXPECT_EQ(u32_at(o, 12), 1u);
    EXPECT_EQ(u32_at(o, 16), 3u);
    EXPECT_EQ(u32_at(o, 20), 256u);
    EXPECT_EQ(u32_at(o, 24), 0x00200000u);
    EXPECT_EQ(u32_at(o, 32 + 72 + 48), 288u);  // __text's offset
    EXPECT_EQ(hex(o.bytes + 288, 6), "b82a000000c3");
    std::string path = write_output(o, "answer.o");
    tool(std::string(kObjdump) + " --macho --private-headers " + shell_quote(path));
    std::string syms = tool(std::string(kReadobj) + " --file-headers --sections --symbols " + shell_quote(path));
    EXPECT_NE(syms.find("_answer"), std::string::npos);
    std::remove(path.c_str());
}

// The program fixture as an object on both processors: the relocation table as llvm-objdump
// reads it, and a link by ld64.lld against libSystem with no warning, every call and
// reference resolved.
TEST(MachoObject, ProgramRelocatesAndLinks) {
    std::string sdk = libsystem_tbd();
    for (i32 target : {TARGET_MACOS, TARGET_MACOS_ARM64}) {
        const bool arm = target == TARGET_MACOS_ARM64;
        SCOPED_TRACE(arm ? "macos-arm64" : "macos");
        Image im(target);
        program_fixture(im);
        EmitOutput &o = emit_obj(im);
        ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
        std::string path = write_output(o, "program.o");
        tool(std::string(kObjdump) + " --macho --private-headers " + shell_quote(path));
        tool(std::string(kReadobj) + " --file-headers --sections --symbols " + shell_quote(path));
        std::string rel = tool(std::string(kObjdump) + " --macho -r " + shell_quote(path));
        if (arm) {
            // Two entries per code reference in image order: an import's GOT_LOAD_PAGE21 at the
            // ADRP and GOT_LOAD_PAGEOFF12 at the load, against _puts; a string's or a global's
            // PAGE21 and PAGEOFF12 at the ADRP and the ADD, against its nameless symbol after the
            // local functions (the strings' first, then the globals'). The two pointers of the
            // table are UNSIGNED against the functions' own symbols.
            u32 locals = 0;
            for (const NativeFn &f : im.fns) locals += f.code_size && !f.export_;
            std::string want;
            for (const NativeReloc &r : im.relocs) {
                char line[160];
                if (r.kind == NREL_IMPORT) {
                    std::snprintf(line, sizeof line,
                                  "%08x True  long   True   GOTLDP  False     _puts\n%08x False long   True   GOTLDPOFFalse     _puts\n",
                                  r.offset, r.offset + 8);
                } else {
                    u32 sym = locals + (r.kind == NREL_STRING ? r.target : u32(im.strings.size()) + r.target);
                    std::snprintf(line, sizeof line,
                                  "%08x True  long   True   PAGE21  False     ?(%u)\n%08x False long   True   PAGOF12 False     ?(%u)\n",
                                  r.offset, sym, r.offset + 4, sym);
                }
                want += line;
            }
            EXPECT_NE(rel.find(want), std::string::npos) << want << "\n" << rel;
            EXPECT_NE(rel.find("00000018 False ?( 3)  True   UNSIGND False     _one\n"
                               "00000020 False ?( 3)  True   UNSIGND False     _two\n"),
                      std::string::npos)
                << rel;
        } else {
            // One entry per code reference in image order: the import's call a BRANCH to _puts at
            // the field after E8, strings SIGNED against section 2, globals against 3; the two
            // function pointers in __const UNSIGNED against __text.
            std::string want;
            for (const NativeReloc &r : im.relocs) {
                char line[128];
                std::snprintf(line, sizeof line, "%08x True  long   %s%s  False     %s\n",
                              r.kind == NREL_IMPORT ? r.offset - 1 : r.offset, r.kind == NREL_IMPORT ? "True   " : "False  ",
                              r.kind == NREL_IMPORT ? "BRANCH" : "SIGNED",
                              r.kind == NREL_IMPORT ? "_puts" : r.kind == NREL_STRING ? "2 (__DATA,__const)" : "3 (__DATA,__data)");
                want += line;
            }
            EXPECT_NE(rel.find(want), std::string::npos) << want << "\n" << rel;
            EXPECT_NE(rel.find("00000018 False quad   False  UNSIGND False     1 (__TEXT,__text)\n"
                               "00000020 False quad   False  UNSIGND False     1 (__TEXT,__text)\n"),
                      std::string::npos);
        }
        std::string linked = writer_temp("program.dylib");
        int status = 0;
        std::string said = run_command(std::string("ld64.lld-16 -arch ") + (arm ? "arm64" : "x86_64") +
                                           " -platform_version macos 11.0 14.0 -dylib -L " + shell_quote(sdk) +
                                           " -lSystem -o " + shell_quote(linked) + " " + shell_quote(path),
                                       &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(said, "");
        std::string dis = tool(std::string(kObjdump) + " --macho -d " + shell_quote(linked));
        if (!arm) {
            EXPECT_NE(dis.find("symbol stub for: _puts"), std::string::npos) << dis;
        }
        std::string binds = tool(std::string(kObjdump) + " --macho --bind --lazy-bind " + shell_quote(linked));
        EXPECT_NE(binds.find("_puts"), std::string::npos) << binds;
        // The linked table of function addresses is rebased: two pointers in __const.
        std::string rebases = tool(std::string(kObjdump) + " --macho --rebase " + shell_quote(linked));
        EXPECT_NE(rebases.find("__const"), std::string::npos) << rebases;
        std::remove(path.c_str());
        std::remove(linked.c_str());
    }
    std::system(("rm -rf " + shell_quote(sdk)).c_str());
}

// What the object writer refuses: a zeroed result and the reason, never an object with a
// reference left as the code generator wrote it.
TEST(MachoObject, Refusals) {
    static const u8 text[16] = {};
    struct Case {
        const char *what;
        i32 target;
        std::function<void(Image &)> make;
        const char *error;
    };
    const Case cases[] = {
        {"an import site at code offset 0", TARGET_MACOS,
         [](Image &im) {
             u32 ext = im.import("puts", "libSystem.B.dylib");
             im.fn("f", {0, 0, 0, 0, 0xC3});
             im.reloc(NREL_IMPORT, 1, 0, ext);
         },
         "the relocation at code offset 0 in 'f' does not stand on an indirect call through a 32-bit field\n"},
        {"an import site at code offset 1", TARGET_MACOS,
         [](Image &im) {
             u32 ext = im.import("puts", "libSystem.B.dylib");
             im.fn("f", {0xE8, 0, 0, 0, 0, 0xC3});  // no call [rip + slot] before it
             im.reloc(NREL_IMPORT, 1, 1, ext);
         },
         "the relocation at code offset 1 in 'f' does not stand on an indirect call through a 32-bit field\n"},
        {"a call of an extern that is not imported", TARGET_MACOS,
         [](Image &im) {
             u32 ext = im.fn("missing", {});
             im.fn("f", {0xFF, 0x15, 0, 0, 0, 0, 0xC3});
             im.reloc(NREL_IMPORT, 1, 2, ext);
         },
         "unresolved reference in 'f' to import 'missing'\n"},
        {"a code reference to no string", TARGET_MACOS_ARM64,
         [](Image &im) {
             im.fn("g", words_le({0x90000000u, 0x91000000u, 0xD65F03C0u}));
             im.reloc(NREL_STRING, 0, 0, 2);
         },
         "unresolved reference in 'g' to string #2\n"},
        {"a string pointer to a function index past the table", TARGET_MACOS_ARM64,
         [](Image &im) {
             im.strings = {{text, 16, 8}};
             im.fn("g", words_le(a64_code("ret();")));
             im.str_relocs = {{0, 0, 5, TAC_RELOC_FN}};
         },
         "unresolved reference in string #0 to function #5\n"},
        {"a string pointer to an extern without code", TARGET_MACOS,
         [](Image &im) {
             im.strings = {{text, 16, 8}};
             im.fn("g", {0xC3});
             u32 ext = im.fn("elsewhere", {});
             im.str_relocs = {{0, 8, ext, TAC_RELOC_FN}};
         },
         "unresolved reference in string #0 to function 'elsewhere'\n"},
        {"an AArch64 address without its ADD", TARGET_MACOS_ARM64,
         [](Image &im) {
             im.strings = {{text, 1, 0}};
             im.fn("g", words_le({0x90000000u, 0xD65F03C0u}));
             im.reloc(NREL_STRING, 0, 0, 0);
         },
         "the relocation at code offset 0 in 'g' does not stand on an ADRP and an ADD of one register\n"},
        {"an AArch64 import call that is not one", TARGET_MACOS_ARM64,
         [](Image &im) {
             u32 ext = im.import("puts", "libSystem.B.dylib");
             im.fn("g", words_le({0x90000010u, 0x91000210u, 0xD503201Fu, 0xD65F03C0u}));
             im.reloc(NREL_IMPORT, 1, 0, ext);
         },
         "the relocation at code offset 0 in 'g' does not stand on an ADRP, an ADD and a load of one register\n"},
        {"data past 2 GiB", TARGET_MACOS,
         [](Image &im) {
             im.fn("g", {0xC3});
             im.globals = {{0, 0x50000000, 0x50000000, 0, 8}, {0, 0x50000000, 0x50000000, 0, 8}};
         },
         "the Mach-O object would be larger than 2 GiB\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image im(c.target);
        c.make(im);
        EmitOutput &o = emit_obj(im);
        EXPECT_EQ(o.bytes, nullptr);
        EXPECT_EQ(o.size, 0u);
        EXPECT_STREQ(o.error ? o.error : "", c.error);
    }
}

// A pointer string of alignment 1 after a string of odd length starts on 8 bytes in an object
// too: each pointer the linker relocates stands on a multiple of 8.
TEST(MachoObject, PointerStringsAreEightAligned) {
    for (i32 target : {TARGET_MACOS, TARGET_MACOS_ARM64}) {
        SCOPED_TRACE(target == TARGET_MACOS ? "macos" : "macos-arm64");
        Image im(target);
        static const u8 odd[] = "abc";
        static const u8 table[16] = {};
        im.strings = {{odd, 3, 1}, {table, 16, 1}};
        u32 f = im.exported("f", target == TARGET_MACOS ? std::vector<u8>{0xC3} : words_le(a64_code("ret();")));
        im.str_relocs = {{1, 0, f, TAC_RELOC_FN}, {1, 8, 0, TAC_RELOC_STR}};
        EmitOutput &o = emit_obj(im);
        ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
        std::string path = write_output(o, "aligned.o");
        std::string rel = tool(std::string(kObjdump) + " --macho -r " + shell_quote(path));
        // The __const section's relocations: the table at 8 (after "abc" and its NUL), its two
        // words at 8 and 16.
        size_t at = rel.find("(__DATA,__const)");
        ASSERT_NE(at, std::string::npos) << rel;
        std::vector<unsigned> places;
        for (size_t line = rel.find('\n', at) + 1; line < rel.size(); line = rel.find('\n', line) + 1) {
            unsigned place = 0;
            int used = 0;
            if (std::sscanf(rel.c_str() + line, "%x%n", &place, &used) == 1 && used == 8) places.push_back(place);
            if (rel.find('\n', line) == std::string::npos) break;
        }
        EXPECT_EQ(places, (std::vector<unsigned>{8, 16})) << rel;
        std::remove(path.c_str());
    }
}

// Every writer under an arena that refuses memory after any number of bytes: the file of a run
// with room enough, or "out of memory" and no bytes.
TEST(MachoWriters, AnArenaThatRefusesMemory) {
    for (i32 target : {TARGET_MACOS, TARGET_MACOS_ARM64}) {
        SCOPED_TRACE(target == TARGET_MACOS ? "macos" : "macos-arm64");
        auto make = [target](Image &im) {
            im.target = target;
            program_with_main(im);
        };
        EXPECT_EQ(arena_refusals(make, [](Arena *a, NativeImage *img) { return macho64_emit(a, img, "tool"); }), "");
        EXPECT_EQ(arena_refusals(make, [](Arena *a, NativeImage *img) { return macho64_emit_dylib(a, img, "libt.dylib"); }),
                  "");
        EXPECT_EQ(arena_refusals(make, macho64_emit_obj), "");
    }
}

// Data that would take the file, or a 32-bit field, past 4 GiB: the writers say so.
TEST(MachoWriters, FilesPast4GiB) {
    for (i32 target : {TARGET_MACOS, TARGET_MACOS_ARM64}) {
        SCOPED_TRACE(target == TARGET_MACOS ? "macos" : "macos-arm64");
        Image im(target);
        im.fn("main", target == TARGET_MACOS ? std::vector<u8>{0x31, 0xC0, 0xC3} : words_le(a64_code("mov(x0, 0); ret();")));
        im.exported("f", target == TARGET_MACOS ? std::vector<u8>{0xC3} : words_le(a64_code("ret();")));
        // Two zeroed blocks of 3 GiB: nothing of them is in the file, but __DATA's offsets and
        // the __LINKEDIT after them would pass 32 bits.
        im.globals = {{0, 0xC0000000u, 0xC0000000u, 0, 8}, {0, 0xC0000000u, 0xC0000000u, 0, 8}};
        EXPECT_STREQ(emit_exe(im).error, "the Mach-O file would be larger than 4 GiB\n");
        EXPECT_EQ(im.out.bytes, nullptr);
        EXPECT_STREQ(emit_dylib(im, "libbig.dylib").error, "the Mach-O file would be larger than 4 GiB\n");
        EXPECT_EQ(im.out.bytes, nullptr);
        // One block of 3 GiB fits: it is memory only.
        im.globals.pop_back();
        EmitOutput &o = emit_exe(im);
        ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
        EXPECT_LT(o.size, 1u << 20);
        std::string path = write_output(o, "big");
        readers_accept(path, "a.out");
        std::remove(path.c_str());
    }
}

}  // namespace
