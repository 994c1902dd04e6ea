run -O0 imported_enum_accessors/main.vesk
