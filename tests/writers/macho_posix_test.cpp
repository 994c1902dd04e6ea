// The Mach-O writers over images made by hand: SHA-256 against hashlib, the ad-hoc signature
// and the UUID against an independent checker, the exact layout of the smallest executable,
// the export trie, the fixup chains, imports and library names as llvm-objdump reads them, the
// code references it decodes, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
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
    std::string said = run_command("python3 " + shell_quote(VESK_MACHO_CODESIG) + " --ident " + shell_quote(ident) + " " +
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
    std::string want = run_command("python3 -c \"import hashlib,sys\nd=open(sys.argv[1],'rb').read();at=0\nfor n in map(int,sys.argv[2:]):\n"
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
        std::string said = run_command("python3 " + shell_quote(VESK_MACHO_CODESIG) + " --ident " + c.ident + " " + path);
        EXPECT_EQ(said.substr(0, 3), "ok ") << said;
        // A page hash that no longer matches its page is found.
        f[c.N - 1] ^= 1;
        write_text(path, f);
        said = run_command("python3 " + shell_quote(VESK_MACHO_CODESIG) + " " + path);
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
    // The stub: sub rsp, 8; call main; mov edi, eax; mov eax, 0x2000001; syscall; zeros to 32.
    const u8 stub[32] = {0x48, 0x83, 0xEC, 0x08, 0xE8, 0x17, 0, 0, 0, 0x89, 0xC7, 0xB8, 0x01, 0, 0, 0x02, 0x0F, 0x05};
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
