run struct_through_module/main.vesk
