// The setup command on POSIX: a block of three lines in ~/.profile (made when missing) and in
// ~/.bashrc and ~/.zshrc where they exist puts the program's directory on PATH once, however
// often the file is read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "cmd_setup.h"
#include "front/platform.h"
#include "load.h"

namespace {

const char kBeginPrefix[] = "# >>> vesk setup: ";
const char kEnd[] = "# <<< vesk setup <<<";

struct StartFile {
    std::string path;
    bool existed;
    std::string text;      // as read
    std::string new_text;  // as it is to be
};

// The line at `at` without its line feed (and a carriage return before it).
std::string line_at(const std::string &text, size_t at, size_t *next) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl;
    *next = nl == std::string::npos ? text.size() : nl + 1;
    if (end > at && text[end - 1] == '\r') end--;
    return text.substr(at, end - at);
}

bool begins(const std::string &line) { return line.compare(0, sizeof kBeginPrefix - 1, kBeginPrefix) == 0; }

// The blocks of a file as byte ranges, and whether each names the directory; false when a
// begin line has no end line after it.
struct Block {
    size_t start, end;
    bool ours;
};
bool find_blocks(const std::string &text, const std::string &begin_line, std::vector<Block> *out) {
    size_t at = 0;
    while (at < text.size()) {
        size_t next;
        std::string line = line_at(text, at, &next);
        if (!begins(line)) {
            at = next;
            continue;
        }
        size_t scan = next;
        bool closed = false;
        while (scan < text.size()) {
            size_t after;
            std::string inner = line_at(text, scan, &after);
            if (begins(inner)) break;
            scan = after;
            if (inner == kEnd) {
                closed = true;
                break;
            }
        }
        if (!closed) return false;
        out->push_back(Block{at, scan, line == begin_line});
        at = scan;
    }
    return true;
}

// The directory quoted for the shell: single quotes, each ' written '\''.
std::string shell_quote(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool program_dir(std::string *out) {
    char path[4096];
    if (!vesk_exe_path(path, sizeof path)) return false;
    char *slash = std::strrchr(path, '/');
    if (!slash) return false;
    *slash = 0;
    char real[4096];
    if (!vesk_real_path(slash == path ? "/" : path, real, sizeof real)) return false;
    std::string dir = real;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    *out = dir;
    return true;
}

// Puts back what every file held before, after a write failed. A file made through a dangling
// link goes, and the link stays as it was.
void put_back(const std::vector<StartFile *> &written) {
    for (const StartFile *f : written) {
        char made[4096];
        if (f->existed) vesk_replace_file(f->path.c_str(), f->text.data(), f->text.size());
        else vesk_remove(vesk_real_path(f->path.c_str(), made, sizeof made) ? made : f->path.c_str());
    }
}

}  // namespace

int cmd_setup(bool remove) {
    const char *home = std::getenv("HOME");
    if (!home || !*home || home[0] != '/') {
        cli_error("vesk setup: cannot tell where your home directory is\n");
        return 1;
    }
    std::string dir;
    if (!program_dir(&dir)) {
        cli_error("vesk setup: cannot tell where vesk is\n");
        return 1;
    }
    if (dir.find_first_of(":\n") != std::string::npos) {
        cli_error("vesk setup: %s cannot be put on PATH (it holds ':' or a line break)\n", dir.c_str());
        return 1;
    }
    std::string base = home;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::vector<StartFile> files;
    for (const char *name : {"/.profile", "/.bashrc", "/.zshrc"}) {
        StartFile f{base + name, false, {}, {}};
        f.existed = vesk_path_exists(f.path.c_str());
        if (f.existed) {
            u64 len = 0;
            char *text = read_file(f.path.c_str(), &len);
            if (!text) {
                cli_error("vesk setup: cannot read %s\n", f.path.c_str());
                return 1;
            }
            f.text.assign(text, len);
            std::free(text);
        } else if (files.size() > 0 || remove) {
            continue;  // only ~/.profile is made, and only to add
        }
        files.push_back(std::move(f));
    }
    const std::string begin_line = kBeginPrefix + dir + " >>>";
    const std::string block = begin_line + "\ncase \":${PATH}:\" in *:" + shell_quote(dir) +
                              ":*) ;; *) PATH=\"${PATH:+${PATH}:}\"" + shell_quote(dir) + "; export PATH ;; esac\n" +
                              kEnd + "\n";
    bool changed = false;
    for (StartFile &f : files) {
        std::vector<Block> blocks;
        if (!find_blocks(f.text, begin_line, &blocks)) {
            cli_error("vesk setup: %s has a 'vesk setup' block without its end line; left as it is\n", f.path.c_str());
            return 1;
        }
        bool holds = false;
        for (const Block &b : blocks) holds = holds || b.ours;
        f.new_text = f.text;
        if (!remove && !holds) {
            if (!f.new_text.empty() && f.new_text.back() != '\n') f.new_text += '\n';
            f.new_text += block;
        } else if (remove && holds) {
            f.new_text.clear();
            size_t at = 0;
            for (const Block &b : blocks) {
                if (!b.ours) continue;
                f.new_text.append(f.text, at, b.start - at);
                at = b.end;
            }
            f.new_text.append(f.text, at, std::string::npos);
        }
        changed = changed || f.new_text != f.text || !f.existed;
    }
    if (!changed) {
        if (remove) std::printf("%s is not on your PATH: nothing to remove.\n", dir.c_str());
        else
            std::printf("%s is on your PATH already.\nA terminal opened before it was added doesn't see it: open a "
                        "new one and type\n  vesk --version\n",
                        dir.c_str());
        return 0;
    }
    std::vector<StartFile *> written;
    for (StartFile &f : files) {
        if (f.existed && f.new_text == f.text) continue;
        if (!vesk_replace_file(f.path.c_str(), f.new_text.data(), f.new_text.size())) {
            put_back(written);
            cli_error("vesk setup: cannot write %s\n", f.path.c_str());
            return 1;
        }
        written.push_back(&f);
    }
    if (remove)
        std::printf("Removed %s from your PATH.\nNew terminals won't find vesk there.\n", dir.c_str());
    else
        std::printf("Added %s to your PATH.\nThis terminal keeps its old PATH: open a new terminal and type\n  vesk "
                    "--version\n",
                    dir.c_str());
    return 0;
}
