ast comptime.vesk
