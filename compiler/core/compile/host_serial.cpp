/*
 * Keeps the source text of the module "host:__serial" and hands it out to be parsed like any other
 * module. In that text, writer() and reader() return tables of functions that all end in one
 * extern, __sv, whose first argument picks the operation: 0 to 6 write, 10 to 16 read, 17 and 18
 * serve has and retyped. The view functions share a second extern, __vw, with operations 1 to 5.
 * Names cross as a pointer and a length, and vp gives 0 for an empty slice because it has no first
 * element to point at.
 */
#include "host_programs.h"

#include <cstring>

namespace {

// The module "host:__serial": the serial stream a component's saved state is written to and
// read from, and the calls that record a view, all routed to the embedding host.
const char kSerialSource[] = R"VESK(@link("__host____serial");

pub struct Writer {
    ctx: *u8;
    begin: fn(*u8, []const u8);
    end: fn(*u8);
    integer: fn(*u8, []const u8, i64);
    unsigned: fn(*u8, []const u8, u64);
    real: fn(*u8, []const u8, f64);
    boolean: fn(*u8, []const u8, bool);
    text: fn(*u8, []const u8, []const u8);
}

pub struct Reader {
    ctx: *u8;
    enter: fn(*u8, []const u8) -> bool;
    leave: fn(*u8);
    integer: fn(*u8, []const u8, *i64) -> bool;
    unsigned: fn(*u8, []const u8, *u64) -> bool;
    real: fn(*u8, []const u8, *f64) -> bool;
    boolean: fn(*u8, []const u8, *bool) -> bool;
    text: fn(*u8, []const u8, *string) -> bool;
}

pub enum FrameError : u8 { ForeignPointer = 1; LayoutChanged = 2; Malformed = 3; }

extern fn __sv(op: i64, np: i64, nl: i64, a: i64, b: i64) -> i64;

fn vp(s: []const u8) -> i64 {
    if (s.len == 0) { return 0; }
    return &s[0] as i64;
}

fn w_begin(c: *u8, n: []const u8) { __sv(0, vp(n), n.len as i64, 0, 0); }
fn w_end(c: *u8) { __sv(1, 0, 0, 0, 0); }
fn w_integer(c: *u8, n: []const u8, v: i64) { __sv(2, vp(n), n.len as i64, v, 0); }
fn w_unsigned(c: *u8, n: []const u8, v: u64) { __sv(3, vp(n), n.len as i64, v as i64, 0); }
fn w_real(c: *u8, n: []const u8, v: f64) {
    var x: f64 = v;
    let bits: *i64 = &x as *i64;
    __sv(4, vp(n), n.len as i64, *bits, 0);
}
fn w_boolean(c: *u8, n: []const u8, v: bool) {
    var a: i64 = 0;
    if (v) { a = 1; }
    __sv(5, vp(n), n.len as i64, a, 0);
}
fn w_text(c: *u8, n: []const u8, v: []const u8) { __sv(6, vp(n), n.len as i64, vp(v), v.len as i64); }

fn r_enter(c: *u8, n: []const u8) -> bool { return __sv(10, vp(n), n.len as i64, 0, 0) != 0; }
fn r_leave(c: *u8) { __sv(11, 0, 0, 0, 0); }
fn r_integer(c: *u8, n: []const u8, out: *i64) -> bool { return __sv(12, vp(n), n.len as i64, out as i64, 0) != 0; }
fn r_unsigned(c: *u8, n: []const u8, out: *u64) -> bool { return __sv(13, vp(n), n.len as i64, out as i64, 0) != 0; }
fn r_real(c: *u8, n: []const u8, out: *f64) -> bool { return __sv(14, vp(n), n.len as i64, out as i64, 0) != 0; }
fn r_boolean(c: *u8, n: []const u8, out: *bool) -> bool { return __sv(15, vp(n), n.len as i64, out as i64, 0) != 0; }
fn r_text(c: *u8, n: []const u8, out: *string) -> bool { return __sv(16, vp(n), n.len as i64, out as i64, 0) != 0; }

pub fn writer() -> Writer {
    return Writer { ctx: null, begin: w_begin, end: w_end, integer: w_integer, unsigned: w_unsigned,
                    real: w_real, boolean: w_boolean, text: w_text };
}

pub fn reader() -> Reader {
    return Reader { ctx: null, enter: r_enter, leave: r_leave, integer: r_integer, unsigned: r_unsigned,
                    real: r_real, boolean: r_boolean, text: r_text };
}

pub fn has(n: []const u8) -> bool { return __sv(17, vp(n), n.len as i64, 0, 0) != 0; }
pub fn retyped(n: []const u8) { __sv(18, vp(n), n.len as i64, 0, 0); }

extern fn __vw(op: i64, a: i64, b: i64, c: i64, d: i64, e: i64, f: i64, g: i64, h: i64, i: i64, j: i64) -> i64;

pub fn vnode(w: []const u8, parent: i64, slot: []const u8, site: i64, s: *const i64, ns: i64, ss: *const string, nz: i64) -> i64 {
    return __vw(1, vp(w), w.len as i64, parent, vp(slot), slot.len as i64, site, s as i64, ns, ss as i64, nz);
}
pub fn von(e: []const u8, n: i64) { __vw(2, vp(e), e.len as i64, n, 0, 0, 0, 0, 0, 0, 0); }
pub fn vloop() { __vw(3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }
pub fn vnext() { __vw(4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }
pub fn vend() { __vw(5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }
)VESK";

}  // namespace

// The array's size counts the closing zero, so one is taken off for the length. The length is
// written without a test, so out_len must point to a real u64. The text is static: the caller does
// not free it, and a tree parsed from it may point into it for the whole run.
const char *vesk_host_serial_source(u64 *out_len) {
    *out_len = sizeof kSerialSource - 1;
    // Values cross as i64 words: w_real sends the bits of its f64, w_boolean sends 0 or 1, and the
    // readers pass an address to fill and take a nonzero answer as success. Whoever answers __sv
    // has to agree on these forms.
    return kSerialSource;
}
