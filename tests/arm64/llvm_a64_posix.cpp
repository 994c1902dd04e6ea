/*
 * Runs llvm-mc through the shell, once per batch, and matches what it prints to the inputs by
 * position. Both directions write a temporary file, keep standard output and standard error apart,
 * and delete the files before parsing. Rejected inputs leave no line in the output, so their line
 * numbers are first gathered from the diagnostics and then skipped over while the printed lines
 * are dealt out in order.
 */
#include "arm64/llvm_a64.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "host_tools.h"

namespace {

// Brings a line to the form the tests compare: "\tADD\tx0, x1" becomes "add x0, x1". The cast to
// u8 is needed because tolower is undefined for negative char values.
std::string squeeze(const std::string &line) {
    std::string s = line.substr(0, line.find("//")), out;  // less llvm-mc's comments ("// =4096")
    for (char c : s) {
        c = c == '\t' ? ' ' : char(std::tolower(u8(c)));
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

bool have_llvm_mc_a64() { return std::system("llvm-mc --version >/dev/null 2>&1") == 0; }

bool llvm_decode_a64(const std::vector<u32> &words, std::vector<std::string> *out) {
    static int runs = 0;
    // The process id and the run counter keep parallel test processes and repeated calls off each
    // other's files.
    std::string base = "/tmp/vesk_a64_mc_" + std::to_string(getpid()) + "_" + std::to_string(runs++);
    std::string in = base + ".txt", text = base + ".out", err = base + ".err";
    {
        // The enclosing block closes the stream, so the words are on disk before llvm-mc reads
        // them.
        std::ofstream f(in);
        // One word a line, little-endian bytes.
        for (u32 w : words)
            f << "0x" << std::hex << (w & 0xFF) << " 0x" << (w >> 8 & 0xFF) << " 0x" << (w >> 16 & 0xFF) << " 0x"
              << (w >> 24) << std::dec << "\n";
    }
    // Input comes by redirection, which makes the diagnostics name it "<stdin>", the text searched
    // for below.
    std::string cmd = "llvm-mc --disassemble -triple=aarch64 -mattr=+aes,+v8.1a <" + shell_quote(in) + " >" +
                      shell_quote(text) + " 2>" + shell_quote(err);
    bool ran = std::system(cmd.c_str()) == 0;
    std::string said = read_whole_file(text), warned = read_whole_file(err);
    std::remove(in.c_str());
    std::remove(text.c_str());
    std::remove(err.c_str());
    (void)ran;  // llvm-mc fails the run when a word is invalid, and still prints the rest
    std::vector<bool> invalid(words.size(), false);
    // "<stdin>:LINE:COL: warning: invalid instruction encoding": line k+1 is word k.
    for (size_t p = 0; (p = warned.find("<stdin>:", p)) != std::string::npos; p++) {
        size_t line = std::strtoul(warned.c_str() + p + 8, nullptr, 10);
        if (line >= 1 && line <= words.size()) invalid[line - 1] = true;
    }
    out->assign(words.size(), "");
    size_t k = 0;
    std::stringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        std::string t = squeeze(line);
        if (t.empty() || t[0] == '.') continue;
        while (k < words.size() && invalid[k]) (*out)[k++] = "<invalid>";
        // With three words and the second invalid, the first printed line fills entry 0, the loop
        // above marks entry 1, and the second printed line fills entry 2.
        if (k < words.size()) (*out)[k++] = t;
    }
    while (k < words.size() && invalid[k]) (*out)[k++] = "<invalid>";
    // The exit status is ignored, so a failed run shows here, as words with neither text nor a
    // mark.
    return k == words.size();
}

bool llvm_encode_a64(const std::vector<std::string> &lines, std::vector<u32> *out) {
    static int runs = 0;
    std::string base = "/tmp/vesk_a64_as_" + std::to_string(getpid()) + "_" + std::to_string(runs++);
    std::string in = base + ".s", text = base + ".out", err = base + ".err";
    {
        std::ofstream f(in);
        for (const std::string &l : lines) f << l << "\n";
    }
    std::string cmd = "llvm-mc -show-encoding -triple=aarch64 -mattr=+aes,+v8.1a " + shell_quote(in) + " >" +
                      shell_quote(text) + " 2>" + shell_quote(err);
    bool ran = std::system(cmd.c_str()) == 0;
    std::string said = read_whole_file(text), refused = read_whole_file(err);
    std::remove(in.c_str());
    std::remove(text.c_str());
    std::remove(err.c_str());
    (void)ran;  // a refused line fails the run; the others are still printed
    if (said.empty() && !lines.empty()) return false;
    // "<file>:LINE:COL: error: ...": line k+1 is lines[k], which then has no encoding.
    std::vector<bool> bad(lines.size(), false);
    for (size_t p = 0; (p = refused.find(".s:", p)) != std::string::npos; p++) {
        size_t line = std::strtoul(refused.c_str() + p + 3, nullptr, 10);
        if (line >= 1 && line <= lines.size()) bad[line - 1] = true;
    }
    // Refused lines are stepped over below and keep this 0.
    out->assign(lines.size(), 0);
    size_t k = 0;
    std::stringstream rows(said);
    for (std::string row; std::getline(rows, row);) {
        size_t e = row.find("encoding: [");
        if (e == std::string::npos) continue;
        while (k < lines.size() && bad[k]) k++;
        if (k == lines.size()) break;
        u32 w = 0, n = 0;
        // Bytes are listed lowest address first: [0xc0,0x03,0x5f,0xd6] gives 0xd65f03c0. The count
        // n also covers bytes not written in plain hex, which add nothing to w.
        for (const char *q = row.c_str() + e + 11; *q && *q != ']';) {
            unsigned v;
            if (std::sscanf(q, "0x%x", &v) == 1 && n < 4) w |= u32(v) << (8 * n);
            n++;
            const char *comma = std::strchr(q, ',');
            if (!comma) break;
            q = comma + 1;
        }
        (*out)[k++] = n == 4 ? w : 0;
    }
    return true;
}
