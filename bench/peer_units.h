// The units of the generated programs the benchmarks compare across languages: the same
// struct, function with arithmetic, for and while loop, if/else and call with a struct value
// in Vesk, Lua, C and Go.
#pragma once

#include <string>

// One unit of each language; every unit is its own struct and function, and the function
// calls itself, so units need no declarations of one another.
inline void unit_vesk(std::string &o, unsigned n) {
    std::string s = std::to_string(n);
    o += "struct Point" + s + " {\n    x: i64,\n    y: i64,\n}\n\n";
    o += "fn area" + s + "(p: Point" + s + ", scale: i64) -> i64 {\n";
    o += "    var total: i64 = 0;\n";
    o += "    for (i in 0..scale) {\n        total = total + p.x * i + p.y;\n    }\n";
    o += "    var k: i64 = scale;\n";
    o += "    while (k > 0) {\n        total = total - k % 7;\n        k = k - 1;\n    }\n";
    o += "    if (total > 100) {\n        total = total / 2 + area" + s + "(Point" + s +
         " { x: k, y: total }, k);\n    } else {\n        total = total * 3 - 1;\n    }\n";
    o += "    return total;\n}\n\n";
}

inline void unit_lua(std::string &o, unsigned n) {
    std::string s = std::to_string(n);
    o += "function Point" + s + "(x, y)\n    return { x = x, y = y }\nend\n\n";
    o += "function area" + s + "(p, scale)\n";
    o += "    local total = 0\n";
    o += "    for i = 0, scale - 1 do\n        total = total + p.x * i + p.y\n    end\n";
    o += "    local k = scale\n";
    o += "    while k > 0 do\n        total = total - k % 7\n        k = k - 1\n    end\n";
    o += "    if total > 100 then\n        total = total // 2 + area" + s + "(Point" + s +
         "(k, total), k)\n    else\n        total = total * 3 - 1\n    end\n";
    o += "    return total\nend\n\n";
}

inline void unit_c(std::string &o, unsigned n) {
    std::string s = std::to_string(n);
    o += "struct Point" + s + " {\n    long x;\n    long y;\n};\n\n";
    o += "long area" + s + "(struct Point" + s + " p, long scale) {\n";
    o += "    long total = 0;\n";
    o += "    for (long i = 0; i < scale; i++) {\n        total = total + p.x * i + p.y;\n    }\n";
    o += "    long k = scale;\n";
    o += "    while (k > 0) {\n        total = total - k % 7;\n        k = k - 1;\n    }\n";
    o += "    if (total > 100) {\n        total = total / 2 + area" + s + "((struct Point" + s +
         "){k, total}, k);\n    } else {\n        total = total * 3 - 1;\n    }\n";
    o += "    return total;\n}\n\n";
}

inline void unit_go(std::string &o, unsigned n) {
    std::string s = std::to_string(n);
    o += "type Point" + s + " struct {\n\tx int64\n\ty int64\n}\n\n";
    o += "func area" + s + "(p Point" + s + ", scale int64) int64 {\n";
    o += "\tvar total int64 = 0\n";
    o += "\tfor i := int64(0); i < scale; i++ {\n\t\ttotal = total + p.x*i + p.y\n\t}\n";
    o += "\tvar k int64 = scale\n";
    o += "\tfor k > 0 {\n\t\ttotal = total - k%7\n\t\tk = k - 1\n\t}\n";
    o += "\tif total > 100 {\n\t\ttotal = total/2 + area" + s + "(Point" + s +
         "{x: k, y: total}, k)\n\t} else {\n\t\ttotal = total*3 - 1\n\t}\n";
    o += "\treturn total\n}\n\n";
}

// A small function that builds a string from its argument and returns its length plus the
// argument, in Vesk, Lua and C: programs of many of them stress what a compile does per
// function and per string operation.
inline void unit_vesk_strings(std::string &o, unsigned n) {
    std::string s = std::to_string(n);
    o += "fn label" + s + "(k: i64) -> i64 {\n";
    o += "    let s = \"item {k}, \" + \"n" + s + "\";\n";
    o += "    return s.len + k;\n}\n\n";
}

inline void unit_lua_strings(std::string &o, unsigned n) {
    std::string s = std::to_string(n);
    o += "function label" + s + "(k)\n";
    o += "    local s = \"item \" .. k .. \", \" .. \"n" + s + "\"\n";
    o += "    return #s + k\nend\n\n";
}

inline void unit_c_strings(std::string &o, unsigned n) {
    std::string s = std::to_string(n);
    o += "long label" + s + "(long k) {\n";
    o += "    char s[64];\n";
    o += "    int len = snprintf(s, sizeof s, \"item %ld, %s\", k, \"n" + s + "\");\n";
    o += "    return len + k;\n}\n\n";
}

// The languages of a generated program.
enum PeerLang { PEER_VESK, PEER_LUA, PEER_C };

// A whole program of units (the arithmetic units of unit_vesk, or with strings those of
// unit_vesk_strings, which import the standard library and print their sum) that calls every unit once, through group functions of at most 100 calls
// each that main sums (as a program of that size would be laid out; one main of every call
// would pass the VM's frame storage), and ends with the sum's last two decimal digits as its
// exit status, so that the three programs can be seen to agree.
inline std::string peer_program(PeerLang lang, bool strings, unsigned units) {
    const unsigned kGroup = 100;
    std::string o;
    if (strings) o += lang == PEER_VESK ? "import io from \"io\";\n\n" : lang == PEER_C ? "#include <stdio.h>\n\n" : "";
    for (unsigned n = 0; n < units; n++) {
        if (lang == PEER_VESK) strings ? unit_vesk_strings(o, n) : unit_vesk(o, n);
        else if (lang == PEER_LUA) strings ? unit_lua_strings(o, n) : unit_lua(o, n);
        else strings ? unit_c_strings(o, n) : unit_c(o, n);
    }
    const char *end = lang == PEER_LUA ? "\n" : ";\n";
    unsigned groups = (units + kGroup - 1) / kGroup;
    for (unsigned g = 0; g < groups; g++) {
        std::string name = "group" + std::to_string(g);
        if (lang == PEER_VESK) o += "fn " + name + "() -> i64 {\n    var t: i64 = 0;\n";
        else if (lang == PEER_LUA) o += "function " + name + "()\n    local t = 0\n";
        else o += "long " + name + "(void) {\n    long t = 0;\n";
        for (unsigned n = g * kGroup; n < units && n < (g + 1) * kGroup; n++) {
            std::string k = std::to_string(n);
            std::string call = strings ? "label" + k + "(" + std::to_string(n % 97) + ")"
                               : lang == PEER_VESK ? "area" + k + "(Point" + k + " { x: 3, y: 4 }, 9)"
                               : lang == PEER_LUA  ? "area" + k + "(Point" + k + "(3, 4), 9)"
                                                   : "area" + k + "((struct Point" + k + "){3, 4}, 9)";
            o += "    t = t + " + call + end;
        }
        o += lang == PEER_LUA ? "    return t\nend\n\n" : "    return t;\n}\n\n";
    }
    if (lang == PEER_VESK) o += "fn main() -> i32 {\n    var t: i64 = 0;\n";
    else if (lang == PEER_LUA) o += "local t = 0\n";
    else o += "int main(void) {\n    long t = 0;\n";
    for (unsigned g = 0; g < groups; g++) o += (lang == PEER_LUA ? "t = t + group" : "    t = t + group") + std::to_string(g) + "()" + end;
    // The string programs print their sum as well, through the standard library.
    if (strings) o += lang == PEER_VESK ? "    io.println(\"{t}\");\n" : lang == PEER_LUA ? "print(t)\n" : "    printf(\"%ld\\n\", t);\n";
    if (lang == PEER_VESK) o += "    return (t % 100) as i32;\n}\n";
    else if (lang == PEER_LUA) o += "os.exit(t % 100)\n";
    else o += "    return (int)(t % 100);\n}\n";
    return o;
}
