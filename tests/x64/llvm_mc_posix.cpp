/*
 * Decodes many byte sequences with a single llvm-mc process. The pieces go to a temporary file as
 * hex text with a marker instruction after each, and the printed assembly is split at those
 * markers. Warnings on stderr are then mapped back to pieces by input line number.
 */
#include "x64/llvm_mc.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "host_tools.h"

namespace {

std::string squeeze(const std::string &s) {
    std::string out;
    for (char c : s) {
        c = c == '\t' ? ' ' : char(std::tolower(u8(c)));
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // "word ptr " has to come last: it ends the longer names, so removing it first would turn
    // "qword ptr [rdi]" into "q[rdi]".
    for (const char *size : {"xmmword ptr ", "qword ptr ", "dword ptr ", "byte ptr ", "word ptr "})
        for (size_t p; (p = out.find(size)) != std::string::npos;) out.erase(p, std::string(size).size());
    return out;
}

}  // namespace

bool have_llvm_mc() { return std::system("llvm-mc --version >/dev/null 2>&1") == 0; }

bool llvm_decode(const std::vector<std::vector<u8>> &pieces, std::vector<std::string> *out) {
    static int runs = 0;
    std::string base = "/tmp/vesk_x64_mc_" + std::to_string(getpid()) + "_" + std::to_string(runs++);
    std::string in = base + ".txt", text = base + ".out", err = base + ".err";
    {
        std::ofstream f(in);
        for (const std::vector<u8> &bytes : pieces) {
            for (u8 b : bytes) f << "0x" << std::hex << int(b) << ' ';
            f << std::dec << "\n0x0f 0xa3 0xc0\n";  // bt eax, eax: the separator
        }
    }
    std::string cmd = "llvm-mc --disassemble -output-asm-variant=1 -triple=x86_64 <" + shell_quote(in) + " >" +
                      shell_quote(text) + " 2>" + shell_quote(err);
    bool ran = std::system(cmd.c_str()) == 0;
    std::string said = read_whole_file(text), warned = read_whole_file(err);
    std::remove(in.c_str());
    std::remove(text.c_str());
    std::remove(err.c_str());
    // The temporary files are already gone here, and *out is still untouched.
    if (!ran) return false;
    out->assign(pieces.size(), "");
    size_t k = 0;
    std::stringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        std::string t = squeeze(line);
        if (t.empty() || t[0] == '.') continue;
        if (t == "bt eax, eax") {
            k++;
            continue;
        }
        if (k < out->size()) (*out)[k] += ((*out)[k].empty() ? "" : "; ") + t;
    }
    // "<stdin>:LINE:COL: warning: invalid instruction encoding": line 2k+1 is piece k.
    for (size_t p = 0; (p = warned.find("<stdin>:", p)) != std::string::npos; p++) {
        size_t piece = (std::strtoul(warned.c_str() + p + 8, nullptr, 10) - 1) / 2;
        if (piece < out->size()) (*out)[piece] += "<invalid>";
    }
    // A missing or extra separator means text may sit under the wrong piece, so the count must
    // match exactly.
    return k == pieces.size();
}
