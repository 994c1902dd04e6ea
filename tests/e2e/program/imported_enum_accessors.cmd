run imported_enum_accessors/main.vesk
