#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/platform.h"
#include "test_spawn.h"

namespace {

// Every child and its children are in this job, which kills them all when its last handle
// closes: at the latest when the compiler ends. Null when the job could not be set up.
HANDLE g_job;
bool g_job_tried;

void join_job() {
    if (g_job_tried) return;
    g_job_tried = true;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, GetCurrentProcess())) {
        CloseHandle(job);
        return;
    }
    g_job = job;
}

// The program and its arguments, each quoted, as one heap text; null without memory.
char *command_line(const char *program, const char *const *argv) {
    u64 cap = 2 * std::strlen(program) + 4;
    for (u32 i = 1; argv[i]; i++) cap += 2 * std::strlen(argv[i]) + 4;
    char *line = static_cast<char *>(std::malloc(cap));
    if (!line) return nullptr;
    // The program's own name is read up to the next quote, with no escapes; a Windows path
    // holds no quote.
    u64 n = 0;
    line[n++] = '"';
    u64 len = std::strlen(program);
    std::memcpy(line + n, program, len);
    n += len;
    line[n++] = '"';
    for (u32 i = 1; argv[i]; i++) {
        line[n++] = ' ';
        n += test_windows_quote(argv[i], line + n);
    }
    line[n] = 0;
    return line;
}

HANDLE inheritable_file(const wchar_t *path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool test_process_start(TestProcess *out, const char *program, const char *const *argv, const char *out_path) {
    *out = {};
    join_job();
    char *line = command_line(program, argv);
    wchar_t *wide_line = vesk_utf8_to_wide(line);
    wchar_t *wide_program = vesk_utf8_to_wide(program);
    wchar_t *wide_out = vesk_utf8_to_wide(out_path);
    std::free(line);
    bool ok = false;
    if (wide_line && wide_program && wide_out) {
        HANDLE file = inheritable_file(wide_out, GENERIC_WRITE, CREATE_ALWAYS);
        HANDLE in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
        if (file != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE) {
            STARTUPINFOW si = {};
            si.cb = sizeof si;
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = in;
            si.hStdOutput = file;
            si.hStdError = file;
            PROCESS_INFORMATION pi = {};
            // The parent has one thread, so these two are the only inheritable handles open.
            if (CreateProcessW(wide_program, wide_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
                CloseHandle(pi.hThread);
                out->handle = i64(reinterpret_cast<intptr_t>(pi.hProcess));
                out->started = 1;
                ok = true;
            }
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    }
    std::free(wide_line);
    std::free(wide_program);
    std::free(wide_out);
    return ok;
}

// An exit code that is an error status of the system (0xC... ) is the exception that ended
// the child, not a status it chose.
static void exception_name(DWORD code, char *out, u32 cap) {
    static const struct {
        DWORD code;
        const char *name;
    } names[] = {
        {0xC0000005u, "access violation"},      {0xC000001Du, "illegal instruction"},
        {0xC0000094u, "integer division by zero"}, {0xC0000095u, "integer overflow"},
        {0xC00000FDu, "stack overflow"},        {0xC0000409u, "stack buffer overrun"},
        {0xC0000374u, "heap corruption"},       {0xC000013Au, "control-C"},
    };
    for (const auto &n : names)
        if (n.code == code) {
            std::snprintf(out, cap, "exception 0x%08lX (%s)", static_cast<unsigned long>(code), n.name);
            return;
        }
    std::snprintf(out, cap, "exception 0x%08lX", static_cast<unsigned long>(code));
}

int test_process_wait(TestProcess *process, char *died, u32 died_cap) {
    if (died && died_cap) died[0] = 0;
    if (!process->started) return -1;
    process->started = 0;
    HANDLE h = reinterpret_cast<HANDLE>(intptr_t(process->handle));
    DWORD code = 0;
    bool ok = WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(h, &code);
    CloseHandle(h);
    if (ok && (code & 0xF0000000u) == 0xC0000000u && died && died_cap) exception_name(code, died, died_cap);
    return ok ? int(code) : -1;
}

bool test_make_private_dir(const char *path) {
    wchar_t *wide = vesk_utf8_to_wide(path);
    bool ok = wide && CreateDirectoryW(wide, nullptr);
    std::free(wide);
    return ok;
}

unsigned long test_process_id() { return GetCurrentProcessId(); }

bool test_write_program(const char *path, const u8 *bytes, u64 len) {
    wchar_t *wide = vesk_utf8_to_wide(path);
    HANDLE file = wide ? CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)
                       : INVALID_HANDLE_VALUE;
    bool ok = file != INVALID_HANDLE_VALUE;
    for (u64 at = 0; ok && at < len;) {
        DWORD chunk = len - at > 0x40000000u ? 0x40000000u : DWORD(len - at), wrote = 0;
        ok = WriteFile(file, bytes + at, chunk, &wrote, nullptr) && wrote > 0;
        at += wrote;
    }
    if (file != INVALID_HANDLE_VALUE) ok = CloseHandle(file) && ok;
    if (!ok && file != INVALID_HANDLE_VALUE) DeleteFileW(wide);
    std::free(wide);
    return ok;
}
