// Fixed-width integer names and the source position every phase carries.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
typedef float f32;
typedef double f64;

// A place in a source file. Lines and columns are 1-based; a column counts bytes.
// Line 0 means "no position in a file". The file is a small id into the path table of the
// arena the position was read into (front/src_paths.h), so that every tree record stays small.
struct SrcPos {
    u32 path_id;  // the file's path in its compile's SrcPaths; 0 when there is none
    u32 line;     // 1-based line, 0 when there is no position
    u32 col;      // 1-based byte column
};
