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
