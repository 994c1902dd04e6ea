#include "check/settings.h"

#include <cstdio>
#include <cstring>

static SettingEntry g_sets[kMaxSettings];
static u32 g_set_count = 0;
static u8 g_sets_armed = 0;

static bool ident_start(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// A non-empty run of identifier characters that does not begin with a digit.
static bool is_ident(const char *s, u64 len) {
    if (len == 0 || !ident_start(s[0])) return false;
    for (u64 i = 1; i < len; i++)
        if (!ident_char(s[i])) return false;
    return true;
}

static bool same_text(const char *a, u32 alen, const char *b, u32 blen) {
    return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0);
}

bool vesk_settings_add(const char *arg, char *msg, u64 msg_size) {
    const char *eq = arg ? std::strchr(arg, '=') : nullptr;
    if (!eq) {
        std::snprintf(msg, msg_size, "--set takes NAME=VALUE (or module.NAME=VALUE), not '%s'",
                      arg ? arg : "");
        return false;
    }
    SettingEntry e = {};
    e.arg = arg;
    u64 name_part = u64(eq - arg);
    const char *dot = static_cast<const char *>(std::memchr(arg, '.', name_part));
    bool ok;
    if (dot) {
        e.module = arg;
        e.module_len = u32(dot - arg);
        e.name = dot + 1;
        e.name_len = u32(eq - e.name);
        ok = is_ident(e.module, e.module_len) && is_ident(e.name, e.name_len);
    } else {
        e.name = arg;
        e.name_len = u32(name_part);
        ok = is_ident(e.name, e.name_len);
    }
    if (!ok) {
        std::snprintf(msg, msg_size,
                      "--set %s: NAME is a setting's name as declared, or module.NAME for another "
                      "module's",
                      arg);
        return false;
    }
    e.value = eq + 1;
    e.value_len = u32(std::strlen(e.value));
    for (u32 i = 0; i < g_set_count; i++) {
        const SettingEntry &old = g_sets[i];
        bool same_module = (!old.module && !e.module) ||
                           (old.module && e.module &&
                            same_text(old.module, old.module_len, e.module, e.module_len));
        if (same_module && same_text(old.name, old.name_len, e.name, e.name_len)) {
            std::snprintf(msg, msg_size, "--set %.*s is given twice (%s and %s): one value per setting",
                          int(name_part), arg, old.value, e.value);
            return false;
        }
    }
    if (g_set_count == kMaxSettings) {
        std::snprintf(msg, msg_size, "--set: at most %d settings per build", int(kMaxSettings));
        return false;
    }
    g_sets[g_set_count++] = e;
    return true;
}

u32 vesk_settings_count() { return g_set_count; }

const char *vesk_settings_arg(u32 index) { return index < g_set_count ? g_sets[index].arg : nullptr; }

void vesk_settings_clear() {
    g_set_count = 0;
    g_sets_armed = 0;
}

void vesk_settings_arm() {
    g_sets_armed = 1;
    for (u32 i = 0; i < g_set_count; i++) g_sets[i].applied = 0;
}
